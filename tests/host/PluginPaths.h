#pragma once

// The plug-ins that the host tests load: the bundles this build made, unless the environment
// names others (the package test points them at the bundles unpacked from the .deb).
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace tolvarine::hosttest
{
inline juce::File pluginUnderTest(const char* variable, const char* built)
{
    const char* named = std::getenv(variable);
    return juce::File(named != nullptr && *named != '\0' ? juce::String::fromUTF8(named) : juce::String(built));
}

// TOLVARINE_TEST_VST3: a Tolvarine.vst3 bundle folder.
inline juce::File vst3UnderTest() { return pluginUnderTest("TOLVARINE_TEST_VST3", TOLVARINE_TEST_VST3); }

#ifdef TOLVARINE_TEST_LV2
// TOLVARINE_TEST_LV2: a Tolvarine.lv2 bundle folder.
inline juce::File lv2UnderTest() { return pluginUnderTest("TOLVARINE_TEST_LV2", TOLVARINE_TEST_LV2); }
#endif
} // namespace tolvarine::hosttest
