# SPDX-License-Identifier: GPL-3.0-or-later
# The JUCE modules are compiled once into one static library, with the project's JUCE settings,
# and linked by the program, the tests, the tools and the benchmarks.

add_library (qrx_juce_settings INTERFACE)
target_compile_definitions (qrx_juce_settings INTERFACE
    JUCE_USE_CURL=0                 # Debian's JUCE would otherwise need curl symbols at link time
    JUCE_WEB_BROWSER=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1    # tests run the message loop themselves
    JUCE_STANDALONE_APPLICATION=1)
# JUCE 8 has no splash screen, and says at compile time that the setting is ignored.
if (JUCE_VERSION VERSION_LESS 8)
    target_compile_definitions (qrx_juce_settings INTERFACE JUCE_DISPLAY_SPLASH_SCREEN=0)
endif()

# The gui_basics module's own translation unit gives way to the program's, which compiles it with
# the platform's accessibility supplied from outside the module (App/Linux/Accessibility).
get_target_property (qrx_gui_basics_sources juce_gui_basics INTERFACE_SOURCES)
list (FILTER qrx_gui_basics_sources EXCLUDE REGEX "/juce_gui_basics/juce_gui_basics\\.(cpp|mm)$")
set_target_properties (juce_gui_basics PROPERTIES INTERFACE_SOURCES "${qrx_gui_basics_sources}")

add_library (juce_modules STATIC ${CMAKE_SOURCE_DIR}/App/Linux/Accessibility/JuceGuiBasics.cpp)
target_link_libraries (juce_modules
    PRIVATE
        juce::juce_core
        juce::juce_data_structures
        juce::juce_events
        juce::juce_graphics
        juce::juce_gui_basics
    PUBLIC
        qrx_juce_settings
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

# Hand the modules' include paths and definitions on to everything that links the library, without
# handing on their sources. The headers count as system headers, so that the project's strict
# warnings apply to its own files only.
target_compile_definitions (juce_modules INTERFACE $<TARGET_PROPERTY:juce_modules,COMPILE_DEFINITIONS>)
target_include_directories (juce_modules SYSTEM INTERFACE $<TARGET_PROPERTY:juce_modules,INCLUDE_DIRECTORIES>)
set_target_properties (juce_modules PROPERTIES POSITION_INDEPENDENT_CODE ON)
