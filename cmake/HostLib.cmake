# tolvarine_host: the framework's modules built once as a VST3 and LV2 *host*, for the offline
# renderer and the tests that load the built plug-in the way a DAW does. It is independent of the
# plug-in's own build: a separate copy of the modules, with hosting switched on and the plug-in
# client off.
#
# Debian's framework tree has no bundled zlib, libpng, libjpeg, FLAC or Ogg sources: the image
# codecs come from the system, and the FLAC and Ogg readers are switched off (WAV and AIFF remain).
#
# Include after the framework's add_subdirectory.

add_library(tolvarine_host STATIC)

target_link_libraries(tolvarine_host
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_processors
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(tolvarine_host
    PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=0
        # LV2 hosting brings the framework's own copy of lilv, serd, sord and sratom.
        JUCE_PLUGINHOST_LV2=1
        # A hosted LV2 parameter's ID is its property URI, longer than the AAX limit that a debug
        # build checks every processor's parameters against; that check is for plug-ins.
        JUCE_DISABLE_CAUTIOUS_PARAMETER_ID_CHECKING=1
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_USE_LAME_AUDIO_FORMAT=0
        JUCE_USE_WINDOWS_MEDIA_FORMAT=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_REPORT_APP_USAGE=0
        # A debug build would print the framework's version on standard error at start-up.
        JUCE_DISABLE_JUCE_VERSION_PRINTING=1
        JUCE_MODAL_LOOPS_PERMITTED=1)

# The modules' own usage requirements (include paths, the JUCE_MODULE_AVAILABLE_* switches, the
# VST3 SDK headers) are passed on to whatever links this library, without their sources.
target_include_directories(tolvarine_host INTERFACE
    $<TARGET_GENEX_EVAL:tolvarine_host,$<TARGET_PROPERTY:tolvarine_host,INCLUDE_DIRECTORIES>>)
target_compile_definitions(tolvarine_host INTERFACE
    $<TARGET_GENEX_EVAL:tolvarine_host,$<TARGET_PROPERTY:tolvarine_host,COMPILE_DEFINITIONS>>)

# The image codecs and zlib the framework's sources expect; the system's copies.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOLVARINE_HOST_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
find_package(Threads REQUIRED)
target_link_libraries(tolvarine_host PUBLIC PkgConfig::TOLVARINE_HOST_IMAGE_LIBS Threads::Threads ${CMAKE_DL_LIBS})
