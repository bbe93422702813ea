#include "AboutTexts.h"

namespace tolvarine
{
namespace
{
const char* const kProduct = JucePlugin_Name;
const char* const kVersion = JucePlugin_VersionString;

const char* const kSoundDesigner = "Aino Lehtivaara";
const char* const kUiDesigner = "Ren Sagawa";
const char* const kMaker = "KORVA-AUDIO";
const char* const kMakerKatakana = "コルヴァ・オーディオ";
const char* const kDistributors = "Nordlys Music Trading Oy, Hoshizora Sound K.K.";
const char* const kCopyright = "Copyright (C) 2026 KORVA-AUDIO. All rights reserved.";

// Decodes text as UTF-8 into a JUCE string. Each Japanese literal must pass through here.
juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }
} // namespace

AboutTexts aboutTexts(bool japanese)
{
    AboutTexts t;
    // The Japanese title puts the product name before its suffix, while the English one puts
    // "About " in front of it.
    t.title = japanese ? utf8(kProduct) + utf8("について") : "About " + utf8(kProduct);

    juce::StringArray lines;
    lines.add("Version:" + utf8(kVersion));
    // An empty entry becomes a blank line once the lines are joined.
    lines.add({});
    if (japanese)
    {
        lines.add(utf8("サウンドデザイン : ") + kSoundDesigner);
        lines.add(utf8("UIデザイン : ") + kUiDesigner);
        lines.add(utf8("開発 : ") + kMaker + utf8("（") + utf8(kMakerKatakana) + utf8("）"));
        lines.add(utf8("販売 : ") + kDistributors);
    }
    else
    {
        lines.add(juce::String("Sound design : ") + kSoundDesigner);
        lines.add(juce::String("UI Design :  ") + kUiDesigner);
        lines.add(juce::String("Development : ") + kMaker);
        lines.add(juce::String("Distribute : ") + kDistributors);
    }
    lines.add({});
    lines.add(kCopyright);
    t.text = lines.joinIntoString("\n");
    return t;
}

UpdateTexts updateTexts(bool japanese)
{
    // The four strings fill title, message, yes and no, in that order.
    if (japanese)
        return {utf8("新しいバージョンの") + kProduct + utf8("がリリースされています"),
                utf8("Webサイトから新しいバージョンを入手しますか？ "), utf8("はい"), utf8("いいえ")};
    return {"New " + utf8(kProduct) + " is released", "Do you want to get the new version ? ", "Yes, open the webpage",
            "No, check later"};
}
} // namespace tolvarine
