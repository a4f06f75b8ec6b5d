# Most of a source's compile time here is spent parsing JUCE's and
# GoogleTest's headers, so each of this project's targets compiles its
# sources as one translation unit that parses those headers once: a cold
# build takes about half the CPU time it takes file by file. A file-local
# name must therefore be unique within its target. While editing one
# subsystem, a smaller batch (say 4) recompiles less per change.
set(TOVI_UNITY_BATCH_SIZE 0 CACHE STRING "Sources per translation unit of this project's targets (0: the whole target)")

# GCC warns when a class with external linkage, such as a GoogleTest test,
# derives from a class in an anonymous namespace of a file that is not the
# unit's main file, which in a batch every file is; the warning guards
# against nothing here.
function(tovi_unity_build target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVI_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
