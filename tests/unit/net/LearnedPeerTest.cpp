/*
 * Checks LearnedPeer, which holds one remembered address and port. learn sets a changed flag that
 * takeChanged reports once and clears. copy refuses until something has been learned, and forget
 * makes the peer unknown again. The second test rewrites the peer on one thread while the main
 * thread copies it, and accepts only whole address and port pairs.
 */
#include "net/LearnedPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

using ToviNet::LearnedPeer;

TEST (LearnedPeer, LearnsOnlyANewAddressOrPortAndForgetsOnRequest)
{
    LearnedPeer peer;
    char address[LearnedPeer::kAddressBytes] {};
    uint32_t port = 0;

    // A fresh peer has nothing to copy and no change to report.
    EXPECT_FALSE (peer.copy (address, port));
    EXPECT_FALSE (peer.takeChanged());

    peer.learn ("10.0.0.7", 5000);
    EXPECT_TRUE (peer.takeChanged());
    ASSERT_TRUE (peer.copy (address, port));
    EXPECT_STREQ (address, "10.0.0.7");
    EXPECT_EQ (port, 5000u);

    // Learning the same address and port again is not a change; a new port alone is.
    peer.learn ("10.0.0.7", 5000);
    EXPECT_FALSE (peer.takeChanged());

    peer.learn ("10.0.0.7", 5001);
    EXPECT_TRUE (peer.takeChanged());

    // Longer than the field: 63 bytes are kept.
    const std::string longName (80, 'a');
    peer.learn (longName.c_str(), 1);
    ASSERT_TRUE (peer.copy (address, port));
    EXPECT_EQ (std::string (address), std::string (63, 'a'));

    // After forget, copy fails again until the next learn.
    peer.forget();
    EXPECT_FALSE (peer.isKnown());
    EXPECT_FALSE (peer.copy (address, port));
    peer.learn (longName.c_str(), 1);
    EXPECT_TRUE (peer.isKnown());
}

// The receive thread rewrites the peer while the engine clock thread copies
// it: every copy it accepts must be one whole address with its own port.
TEST (LearnedPeer, ACopyDuringARewriteIsRefusedNeverTorn)
{
    LearnedPeer peer;
    peer.learn ("192.168.100.200", 1111);
    std::atomic<bool> done { false };

    std::thread writer ([&] {
        for (int i = 0; i < 200'000; ++i)
            peer.learn ((i & 1) != 0 ? "10.1.2.3" : "192.168.100.200", (i & 1) != 0 ? 2222 : 1111);
        done = true;
    });

    while (! done.load())
    {
        char address[LearnedPeer::kAddressBytes] {};
        uint32_t port = 0;
        // A refused copy is allowed while a write is in progress; only an accepted copy is
        // checked.
        if (! peer.copy (address, port))
            continue;

        const bool first = std::strcmp (address, "192.168.100.200") == 0 && port == 1111;
        const bool second = std::strcmp (address, "10.1.2.3") == 0 && port == 2222;
        ASSERT_TRUE (first || second) << address << ":" << port;
    }
    writer.join();

    char address[LearnedPeer::kAddressBytes] {};
    uint32_t port = 0;
    ASSERT_TRUE (peer.copy (address, port));
    EXPECT_STREQ (address, "10.1.2.3");
    EXPECT_EQ (port, 2222u);
}
