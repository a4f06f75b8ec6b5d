# JUCE's headers, precompiled once for every project source. Parsing them is
# most of the 2 to 4 CPU-seconds that a project file takes to compile; a
# source that reuses the precompiled copy takes about half of that.
#
# GCC takes a precompiled header only from a compile with the same options,
# so there are two, each built by a target of its own that nothing links:
# tovi_pch for the libraries (position-independent, -fPIC) and
# tovi_test_pch, with GoogleTest's headers, for the test programs (-fPIE).
# Every source sees JUCE's headers included first, so no source may set
# JUCE's configuration macros itself: they are set in cmake/ToviJuce.cmake.
add_library(tovi_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaderHost.cpp)
target_link_libraries(tovi_pch PRIVATE tovi_juce)
target_precompile_headers(tovi_pch PRIVATE <juce_audio_processors/juce_audio_processors.h>)

# tovi_reuse_pch(target): the target's sources use tovi_pch.
function(tovi_reuse_pch target)
    target_precompile_headers(${target} REUSE_FROM tovi_pch)
endfunction()
