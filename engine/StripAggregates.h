#pragma once

#include <algorithm>
#include <cstddef>

// Aggregates over the first numChannels strips of an indexable container of
// strip pointers (plain or owning). numChannels must not exceed the
// container's size; it is not checked. Any thread.

// The number of strips whose atomic `soloed` flag is set.
template <typename StripPointers>
int countSoloedStrips (const StripPointers& strips, int numChannels)
{
    int count = 0;

    for (int i = 0; i < numChannels; ++i)
        if (strips[static_cast<std::size_t> (i)]->soloed.load())
            ++count;

    return count;
}

// The largest `latencySamples` of the strips, never below 0.
template <typename StripPointers>
int maxLatencySamples (const StripPointers& strips, int numChannels)
{
    int largest = 0;

    for (int i = 0; i < numChannels; ++i)
        largest = std::max (largest, static_cast<int> (strips[static_cast<std::size_t> (i)]->latencySamples));

    return largest;
}
