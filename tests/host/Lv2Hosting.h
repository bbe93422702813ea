#pragma once

// The LV2 bundle under test opened through the framework's LV2 hosting, which reads the bundle's
// .ttl files with lilv as Ardour, Carla, Qtractor or jalv do.
#include "PluginPaths.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace tolvarine::hosttest
{
inline juce::String lv2Uri() { return TOLVARINE_TEST_LV2_URI; }

// lilv keeps the first bundle it meets for a URI and ignores later ones. The framework's LV2
// hosting always reads ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2 first, so an installed
// Tolvarine would stand in for the bundle under test. The format is therefore made once, with HOME
// pointing at an empty folder while it reads its default places (that covers ~/.lv2, where
// scripts/install.sh puts the plug-in); a system-wide copy is reported by lv2HiddenBy().
inline juce::LV2PluginFormat& lv2Format()
{
    static const auto emptyHome = juce::File::createTempFile("tolvarine-no-home");
    static std::unique_ptr<juce::LV2PluginFormat> format = [] {
        emptyHome.createDirectory();
        const char* home = std::getenv("HOME");
        const std::optional<std::string> saved = home != nullptr ? std::optional<std::string>(home) : std::nullopt;
        ::setenv("HOME", emptyHome.getFullPathName().toRawUTF8(), 1);
        auto f = std::make_unique<juce::LV2PluginFormat>();
        if (saved)
            ::setenv("HOME", saved->c_str(), 1);
        else
            ::unsetenv("HOME");
        emptyHome.deleteRecursively();
        return f;
    }();
    return *format;
}

// A system-wide bundle other than the one under test that declares the same URI, or nothing.
inline std::optional<juce::File> lv2HiddenBy()
{
    const auto underTest = lv2UnderTest();
    for (const char* place : {"/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib64/lv2"})
        for (const auto& entry :
             juce::RangedDirectoryIterator(juce::File(place), false, "*.lv2", juce::File::findDirectories))
        {
            const auto bundle = entry.getFile();
            if (bundle == underTest)
                continue;
            if (bundle.getChildFile("manifest.ttl").loadFileAsString().contains("<" + lv2Uri() + ">"))
                return bundle;
        }
    return std::nullopt;
}

// Skips (by name, in the test summary) when an installed copy would be loaded instead.
#define REQUIRE_LV2_BUNDLE_VISIBLE()                                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        if (const auto hiddenBy = ::tolvarine::hosttest::lv2HiddenBy())                                                \
            GTEST_SKIP() << hiddenBy->getFullPathName() << " declares the same URI, and LV2 hosts load it instead "    \
                         << "of the bundle under test (remove the installed package to run this)";                     \
    } while (false)

inline juce::PluginDescription describeLv2()
{
    juce::OwnedArray<juce::PluginDescription> types;
    lv2Format().findAllTypesForFile(types, lv2UnderTest().getFullPathName());
    EXPECT_EQ(types.size(), 1) << "no LV2 plug-in in " << lv2UnderTest().getFullPathName();
    return types.isEmpty() ? juce::PluginDescription{} : *types.getFirst();
}

inline std::unique_ptr<juce::AudioPluginInstance> createLv2(double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto instance = lv2Format().createInstanceFromDescription(describeLv2(), rate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}
} // namespace tolvarine::hosttest
