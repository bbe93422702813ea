#include "PreferredLanguage.h"

#include <CoreFoundation/CoreFoundation.h>

namespace tolvarine
{
juce::String preferredLanguage()
{
    juce::String language;
    if (CFArrayRef languages = CFLocaleCopyPreferredLanguages())
    {
        if (CFArrayGetCount(languages) > 0)
            language = juce::String::fromCFString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, 0)));
        CFRelease(languages);
    }
    return language;
}
} // namespace tolvarine
