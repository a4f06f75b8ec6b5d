#pragma once

#include <juce_core/juce_core.h>

#include <exception>

// Inside a catch block: the text of the exception being handled, for a log
// line or a failure result. Plug-ins throw anything, not only std::exception.
inline juce::String currentExceptionText()
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unknown exception";
    }
}
