#include "PreferredLanguage.h"

#include <cstdlib>

namespace tolvarine
{
juce::String preferredLanguageFromEnvironment(const std::function<juce::String(const char*)>& getenv)
{
    juce::String value = getenv("LANGUAGE").upToFirstOccurrenceOf(":", false, false);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        if (value.isNotEmpty())
            break;
        value = getenv(name);
    }

    // ll_CC.codeset@modifier -> ll-CC
    value = value.upToFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf("@", false, false);
    if (value == "C" || value == "POSIX")
        return {};
    return value.replaceCharacter('_', '-');
}

bool isJapanese(const juce::String& language) { return language.substring(0, 2) == "ja"; }

bool isChinese(const juce::String& language) { return language.substring(0, 2) == "zh"; }

juce::String cjkTypefaceFor(const juce::String& language)
{
#if JUCE_MAC
    if (isChinese(language))
        return "PingFang SC";
    if (isJapanese(language))
        return "Arial Unicode MS";
#else
    // The faces named on macOS do not exist here. The framework's font list on
    // Linux takes single-face TrueType/OpenType files (not .ttc collections),
    // so these come from Debian's fonts-droid-fallback and fonts-ipafont-gothic.
    if (isChinese(language))
        return "Droid Sans Fallback";
    if (isJapanese(language))
        return "IPAPGothic";
#endif
    return {};
}

#if !JUCE_MAC
juce::String preferredLanguage()
{
    return preferredLanguageFromEnvironment([](const char* name) { return juce::String(std::getenv(name)); });
}
#endif
} // namespace tolvarine
