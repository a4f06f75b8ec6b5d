#include "AudioWireTestSupport.h"
#include "net/StereoRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

using namespace tovi::test;
using ToviNet::StereoRing;

namespace
{

// Frames as they lie on the wire: interleaved little-endian f32.
uint32_t appendRamp (StereoRing& ring, int first, int count)
{
    const auto frames = rampFrames (first, count);
    return ring.append (reinterpret_cast<const unsigned char*> (frames.data()), static_cast<uint32_t> (count));
}

void expectRead (StereoRing& ring, int first, int count)
{
    std::vector<float> left (static_cast<size_t> (count)), right (static_cast<size_t> (count));
    ring.read (left.data(), right.data(), static_cast<uint32_t> (count));
    for (int k = 0; k < count; ++k)
    {
        ASSERT_EQ (left[static_cast<size_t> (k)], float (first + k)) << k;
        ASSERT_EQ (right[static_cast<size_t> (k)], -float (first + k)) << k;
    }
}

} // namespace

TEST (StereoRing, AnAppendBeyondTheRingReportsTheOverwrittenFrames)
{
    auto ring = std::make_unique<StereoRing>();

    EXPECT_EQ (appendRamp (*ring, 0, 8000), 0u);
    EXPECT_EQ (appendRamp (*ring, 8000, 512), 320u);
    EXPECT_EQ (ring->takeOverflow(), 320u);
    EXPECT_EQ (ring->takeOverflow(), 0u);

    ring->skip (320);
    EXPECT_EQ (ring->available(), 8192);
    expectRead (*ring, 320, 8192);
    EXPECT_EQ (ring->available(), 0);

    // A reader that skipped past the writer sees a negative count until it
    // moves back to the write position, and the writer does not count it as
    // buffered.
    ring->skip (10);
    EXPECT_EQ (ring->available(), -10);
    EXPECT_EQ (appendRamp (*ring, 9000, 8192), 0u);
    ring->skipToEnd();
    EXPECT_EQ (ring->available(), 0);

    appendRamp (*ring, 0, 100);
    appendRamp (*ring, 100, 8192);
    ring->discardAll();
    EXPECT_EQ (ring->available(), 0);
    EXPECT_EQ (ring->takeOverflow(), 0u);

    ring->reset();
    appendRamp (*ring, 42, 3);
    expectRead (*ring, 42, 3);
}

// One producer and one consumer thread, as the receive thread and the engine
// clock thread use the ring. First with the producer kept within one ring of
// the consumer, where every frame must arrive once and in order; then with
// the producer let loose, where the consumer must stay within what was
// written, and the ring must end on the newest frames.
TEST (StereoRing, StressWithARealProducerAndConsumer)
{
    auto ring = std::make_unique<StereoRing>();
    constexpr int kExactFrames = 3'000'000;
    std::atomic<int> consumed { 0 };

    std::thread producer ([&] {
        std::minstd_rand random (1);
        int produced = 0;
        while (produced < kExactFrames)
        {
            const int chunk = std::min (1 + int (random() % 1024), kExactFrames - produced);
            while (produced + chunk - consumed.load() > int (ToviNet::kNetAudioRingFrames))
                std::this_thread::yield();
            ASSERT_EQ (appendRamp (*ring, produced, chunk), 0u);
            produced += chunk;
        }
    });

    {
        std::minstd_rand random (2);
        std::vector<float> left (2048), right (2048);
        int expected = 0;
        while (expected < kExactFrames)
        {
            ASSERT_EQ (ring->takeOverflow(), 0u);
            const int available = ring->available();
            ASSERT_GE (available, 0);
            const int frames = std::min (available, 1 + int (random() % 2048));
            if (frames == 0)
            {
                std::this_thread::yield();
                continue;
            }
            ring->read (left.data(), right.data(), uint32_t (frames));
            for (int k = 0; k < frames; ++k, ++expected)
            {
                ASSERT_EQ (left[size_t (k)], float (expected));
                ASSERT_EQ (right[size_t (k)], -float (expected));
            }
            consumed = expected;
        }
    }
    producer.join();

    constexpr int kLooseFrames = 2'000'000;
    std::atomic<bool> done { false };
    ring->reset();

    std::thread looseProducer ([&] {
        for (int produced = 0; produced < kLooseFrames; produced += 1000)
            appendRamp (*ring, produced, 1000);
        done = true;
    });

    std::vector<float> left (512), right (512);
    while (! done.load())
    {
        ring->skip (ring->takeOverflow());
        const int available = ring->available();
        if (available < 0)
        {
            ring->skipToEnd();
            continue;
        }
        const int frames = std::min (available, 512);
        ring->read (left.data(), right.data(), uint32_t (frames));
        for (int k = 0; k < frames; ++k)
        {
            // An overwrite may meet a read: a frame of either lap, never garbage.
            ASSERT_TRUE (left[size_t (k)] >= 0.0f && left[size_t (k)] < float (kLooseFrames));
            ASSERT_TRUE (right[size_t (k)] <= 0.0f && right[size_t (k)] > -float (kLooseFrames));
        }
    }
    looseProducer.join();

    ring->skip (ring->takeOverflow());
    if (ring->available() < 0)
        ring->skipToEnd();

    // Once the writer rests, what is left is the newest frames, in order,
    // and the ring is exact again for the next append.
    const int remaining = ring->available();
    ASSERT_LE (remaining, int (ToviNet::kNetAudioRingFrames));
    expectRead (*ring, kLooseFrames - remaining, remaining);
    appendRamp (*ring, kLooseFrames, 100);
    EXPECT_EQ (ring->available(), 100);
    expectRead (*ring, kLooseFrames, 100);
}
