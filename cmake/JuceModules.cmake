# Builds the JUCE 8 modules that Lumetra uses as one plain static library,
# `juce_modules`. Every JUCE setting of the project lives here and reaches the
# users of the library through its public compile definitions.
#
# JUCE's own CMake API needs its juceaide helper, which Debian does not ship
# for Debian 12; a plain library target needs nothing but the module sources.

set(LUMETRA_JUCE_MODULES_DIR "${PROJECT_SOURCE_DIR}/.cache/juce/usr/share/juce/modules"
    CACHE PATH "Folder holding the JUCE 8 modules (scripts/setup fetches them)")

if(NOT EXISTS "${LUMETRA_JUCE_MODULES_DIR}/juce_core/juce_core.h")
    message(FATAL_ERROR "JUCE 8 modules not found in ${LUMETRA_JUCE_MODULES_DIR}: run scripts/setup first")
endif()

set(lumetraJuceModules
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
    juce_audio_utils juce_dsp)

set(juceSources "")
foreach(module IN LISTS lumetraJuceModules)
    file(GLOB moduleUnits "${LUMETRA_JUCE_MODULES_DIR}/${module}/*.cpp" "${LUMETRA_JUCE_MODULES_DIR}/${module}/*.c")
    # ARA and LV2 hosting are not used and need SDKs Debian does not ship.
    list(FILTER moduleUnits EXCLUDE REGEX "_(ara|lv2_libs)\\.cpp$")
    list(APPEND juceSources ${moduleUnits})
endforeach()

add_library(juce_modules STATIC ${juceSources})

find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_DEPS REQUIRED IMPORTED_TARGET
    alsa freetype2 fontconfig flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
find_package(Threads REQUIRED)

target_include_directories(juce_modules SYSTEM PUBLIC "${LUMETRA_JUCE_MODULES_DIR}")
target_include_directories(juce_modules SYSTEM PRIVATE ${JUCE_DEPS_INCLUDE_DIRS})
target_link_libraries(juce_modules PUBLIC PkgConfig::JUCE_DEPS Threads::Threads ${CMAKE_DL_LIBS} rt)

set(juceDefinitions
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    # Left out: the player registers its own MP3 reader on libmpg123 instead.
    JUCE_USE_MP3AUDIOFORMAT=0
    # The program never runs a modal loop; the tests pump the message loop with
    # runDispatchLoopUntil, which needs this.
    JUCE_MODAL_LOOPS_PERMITTED=1)
foreach(module IN LISTS lumetraJuceModules)
    list(APPEND juceDefinitions JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
# JUCE's debug checks (assertions, the leak detector) follow our Debug builds.
list(APPEND juceDefinitions $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1> $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)

target_compile_definitions(juce_modules PUBLIC ${juceDefinitions})
target_compile_features(juce_modules PUBLIC cxx_std_17)
# JUCE is a dependency: its warnings are not ours to fix.
target_compile_options(juce_modules PRIVATE -w)
