# The Sanitize build type: AddressSanitizer and UndefinedBehaviorSanitizer
# on every target, JUCE included (a fault inside a JUCE function that this
# project's code called is found only when JUCE is instrumented too). Any
# report ends the process. -O1 compiles far faster than -O3 and keeps the
# reports readable; NDEBUG stays, as in Release. scripts/sanitize.sh uses it.
set(CMAKE_C_FLAGS_SANITIZE "-O1 -DNDEBUG" CACHE STRING "Flags of the Sanitize build type")
set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -DNDEBUG" CACHE STRING "Flags of the Sanitize build type")

# Without the vptr check: it tests memory through a pipe, so at the open-file
# limit (which the tests reach on purpose) it reports faults that are not there.
set(tovi_sanitize_flags -fsanitize=address -fsanitize=undefined -fno-sanitize=vptr -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options("$<$<CONFIG:Sanitize>:${tovi_sanitize_flags}>")
add_link_options("$<$<CONFIG:Sanitize>:${tovi_sanitize_flags}>")
