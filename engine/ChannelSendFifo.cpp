/*
 * Stores stereo blocks in two circular arrays whose index ranges come from a juce AbstractFifo,
 * and reads them back interleaved. The fifo's scoped write and read advance its positions when
 * each scope ends.
 */
#include "engine/ChannelSendFifo.h"

#include <juce_audio_basics/juce_audio_basics.h>

void ChannelSendFifo::append (const float* leftIn, const float* rightIn, int numFrames) noexcept
{
    if (numFrames <= 0)
        return;

    // AbstractFifo keeps one frame free and hands out at most two pieces.
    const auto scope = fifo.write (numFrames);

    if (scope.blockSize1 > 0)
    {
        juce::FloatVectorOperations::copy (left + scope.startIndex1, leftIn, scope.blockSize1);
        juce::FloatVectorOperations::copy (right + scope.startIndex1, rightIn, scope.blockSize1);
    }

    if (scope.blockSize2 > 0)
    {
        // The second piece continues in the source where the first stopped. For example, 100
        // frames with 30 slots before the array's end go 30 to the tail and 70 to index 0.
        juce::FloatVectorOperations::copy (left + scope.startIndex2, leftIn + scope.blockSize1, scope.blockSize2);
        juce::FloatVectorOperations::copy (right + scope.startIndex2, rightIn + scope.blockSize1, scope.blockSize2);
    }
}

bool ChannelSendFifo::takeInterleaved (float* interleavedOut, int numFrames) noexcept
{
    // All or nothing: when the FIFO is short, the frames stay for a later call.
    if (numFrames <= 0 || fifo.getNumReady() < numFrames)
        return false;

    const auto scope = fifo.read (numFrames);
    int frame = 0;

    auto interleave = [&] (int start, int count) {
        for (int i = 0; i < count; ++i, ++frame)
        {
            interleavedOut[2 * frame] = left[start + i];
            interleavedOut[2 * frame + 1] = right[start + i];
        }
    };

    interleave (scope.startIndex1, scope.blockSize1);
    interleave (scope.startIndex2, scope.blockSize2);
    return true;
}
