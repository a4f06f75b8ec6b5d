# One static library holds the JUCE modules, compiled once, that every
# subsystem library, the program and the tests link against.
add_library(tovi_juce STATIC)

target_link_libraries(tovi_juce
    PRIVATE
        juce::juce_core
        juce::juce_cryptography
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_processors
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(tovi_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_UNIT_TESTS=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_AU=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_USE_XRANDR=1
        JUCE_USE_XINERAMA=1
        JUCE_USE_XSHM=0
        JUCE_USE_XRENDER=0
        JUCE_USE_XCURSOR=1
    INTERFACE
        $<TARGET_PROPERTY:tovi_juce,COMPILE_DEFINITIONS>)

# JUCE's headers are included as system headers so that -Werror on this
# project's sources never fires on them.
target_include_directories(tovi_juce SYSTEM
    INTERFACE
        $<TARGET_PROPERTY:tovi_juce,INCLUDE_DIRECTORIES>)

# The modules are linked privately, so the system libraries they need are
# named here again for everything that links tovi_juce.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOVI_JUCE_SYSTEM_DEPS REQUIRED IMPORTED_TARGET freetype2 libpng libjpeg zlib)
target_link_libraries(tovi_juce PUBLIC PkgConfig::TOVI_JUCE_SYSTEM_DEPS Threads::Threads ${CMAKE_DL_LIBS} rt)

# Subsystem libraries: static, this project's warnings, JUCE through tovi_juce.
function(tovi_add_library target)
    add_library(${target} STATIC ${ARGN})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC tovi_juce)
    tovi_project_warnings(${target})
    tovi_unity_build(${target})
endfunction()
