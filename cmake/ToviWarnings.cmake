# Warnings as errors apply to this project's own sources only: JUCE 7.0.5's
# headers trip GCC 12 warnings, so JUCE is always included as a system header.
function(tovi_project_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wshadow -Wno-missing-field-initializers -Werror)
endfunction()
