#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tolvarine
{
// The user's first preferred language as a tag such as "ja-JP" or "zh-Hans-CN",
// or an empty string when there is none. macOS asks the system's ordered list;
// Linux reads the environment the way desktop programs do.
[[nodiscard]] juce::String preferredLanguage();

// The Linux rule, given the environment: the first entry of LANGUAGE, else
// LC_ALL, LC_MESSAGES, LANG; "C", "POSIX" or nothing means no preference;
// "ja_JP.UTF-8" reads as "ja-JP".
[[nodiscard]] juce::String preferredLanguageFromEnvironment(const std::function<juce::String(const char*)>& getenv);

// Only the first two characters count, case-sensitively.
[[nodiscard]] bool isJapanese(const juce::String& language);
[[nodiscard]] bool isChinese(const juce::String& language);

// The default sans-serif typeface that can show the language's script, or an
// empty string to leave the framework's default alone.
[[nodiscard]] juce::String cjkTypefaceFor(const juce::String& language);
} // namespace tolvarine
