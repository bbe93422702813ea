// The editor window: layout, painting, and the binding of its controls to the
// parameters in both directions.
#include "EditorTestAccess.h"
#include "GuiTestSupport.h"
#include "TolvarineAssets.h"
#include "editor/PreferredLanguage.h"
#include "support/Buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

using Access = EditorTestAccess;

namespace
{
// Records what the host would hear from the parameters: gestures and writes.
struct HostRecorder : juce::AudioProcessorParameter::Listener
{
    explicit HostRecorder(juce::AudioProcessor& p) : processor(p)
    {
        for (auto* param : processor.getParameters())
            param->addListener(this);
    }
    ~HostRecorder() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener(this);
    }
    void parameterValueChanged(int index, float value) override
    {
        events.push_back("write " + std::to_string(index) + " " + juce::String(value, 3).toStdString());
    }
    void parameterGestureChanged(int index, bool starting) override
    {
        events.push_back((starting ? "begin " : "end ") + std::to_string(index));
    }
    juce::AudioProcessor& processor;
    std::vector<std::string> events;
};

std::vector<std::string> withoutWrites(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.rfind("write", 0) != 0)
            out.push_back(e);
    return out;
}

struct EditorFixture : ::testing::Test
{
    TolvarineAudioProcessor processor;
    std::unique_ptr<TolvarineAudioProcessorEditor> editor{
        static_cast<TolvarineAudioProcessorEditor*>(processor.createEditor())};
};

juce::Image image(const unsigned char* data, int size) { return juce::ImageCache::getFromMemory(data, size); }

// The panel as the editor paints it from the images of one density (1 or 2), without the
// readouts: the background, each knob's frame and the lamp while enabled.
juce::Image composedPanel(int density, int depthFrame, int ratioFrame, bool lampOn)
{
    const bool twice = density == 2;
    const auto background = twice ? image(temp2_2x, temp2_2xSize) : image(temp2, temp2Size);
    const auto depthStrip = twice ? image(temp1_2x, temp1_2xSize) : image(temp1, temp1Size);
    const auto ratioStrip = twice ? image(temp4_2x, temp4_2xSize) : image(temp4, temp4Size);
    const auto lamp = twice ? image(temp3_2x, temp3_2xSize) : image(temp3, temp3Size);

    juce::Image panel(juce::Image::ARGB, 643 * density, 403 * density, true);
    juce::Graphics g(panel);
    g.drawImageAt(background, 0, 0);
    const int n = 193 * density;
    g.drawImageAt(depthStrip.getClippedImage({0, depthFrame * n, n, n}), 76 * density, 114 * density);
    g.drawImageAt(ratioStrip.getClippedImage({0, ratioFrame * n, n, n}), 373 * density, 114 * density);
    if (lampOn)
        g.drawImageAt(lamp, 50 * density, 28 * density);
    return panel;
}

// The readouts, drawn as text: the only part of the panel not made of images.
juce::RectangleList<int> readoutAreas(float scale)
{
    juce::RectangleList<int> areas;
    for (const auto area : {juce::Rectangle<float>{140, 300, 70, 30}, juce::Rectangle<float>{437, 300, 70, 30}})
        areas.add((area * scale).getSmallestIntegerContainer());
    return areas;
}

// Per-channel differences between two images of one size, outside `ignored`.
struct Difference
{
    int pixels = 0;    // pixels that differ at all
    int largest = 0;   // the largest difference of a channel, in 8-bit levels
    double mean = 0.0; // mean difference over all channels of all compared pixels
};

Difference compare(const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& ignored)
{
    Difference d;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    long long sum = 0, channels = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            if (ignored.containsPoint({x, y}))
                continue;
            const auto p = da.getPixelColour(x, y), q = db.getPixelColour(x, y);
            const int diffs[] = {std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                 std::abs(p.getBlue() - q.getBlue())};
            int most = 0;
            for (const int c : diffs)
                sum += c, most = std::max(most, c);
            channels += 3;
            d.pixels += most > 0 ? 1 : 0;
            d.largest = std::max(d.largest, most);
        }
    d.mean = channels > 0 ? static_cast<double>(sum) / static_cast<double>(channels) : 0.0;
    return d;
}
} // namespace

TEST_F(EditorFixture, LayoutIsFixed)
{
    EXPECT_EQ(editor->getWidth(), 643);
    EXPECT_EQ(editor->getHeight(), 403);
    EXPECT_FALSE(editor->isResizable());

    struct Child
    {
        juce::Component* component;
        const char* name;
        juce::Rectangle<int> bounds;
    };
    const Child expected[] = {
        {&Access::enable(*editor), "Enable", {50, 28, 47, 47}},
        {&Access::depth(*editor), "Depth", {76, 114, 193, 193}},
        {&Access::ratio(*editor), "Snap", {373, 114, 193, 193}},
        {&Access::notification(*editor), "", {613, 49, 24, 24}},
        {&Access::logo(*editor), "logo", {403, 24, 198, 49}},
    };
    ASSERT_EQ(editor->getNumChildComponents(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(editor->getChildComponent(i), expected[i].component) << i;
        EXPECT_EQ(expected[i].component->getName(), expected[i].name) << i;
        EXPECT_EQ(expected[i].component->getBounds(), expected[i].bounds) << expected[i].name;
    }
    EXPECT_FALSE(Access::notification(*editor).isVisible());
    EXPECT_TRUE(Access::logo(*editor).isVisible());

    auto& knob = Access::depth(*editor);
    EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ(knob.getInterval(), 0.001);
    EXPECT_EQ(knob.getMouseDragSensitivity(), 400);
    EXPECT_EQ(knob.getDoubleClickReturnValue(), 0.5);
}

TEST(EditorReadout, TextIsThePercentTruncated)
{
    const std::pair<double, const char*> cases[] = {{0.3, "30 %"},   {1.0, "100 %"}, {0.0, "0 %"},
                                                    {0.999, "99 %"}, {0.29, "28 %"}, {0.123, "12 %"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(TolvarineAudioProcessorEditor::readoutText(value), text) << value;

    // The knob itself snaps to 0.001 steps; 0.29 stays the double nearest 0.29.
    juce::Slider knob;
    knob.setRange(0.0, 1.0, 0.001);
    knob.setValue(0.29f, juce::dontSendNotification);
    EXPECT_EQ(TolvarineAudioProcessorEditor::readoutText(knob.getValue()), "28 %");
}

// Until the first tick a new editor shows both knobs at 0 and the lit lamp,
// whatever the parameters hold; the tick brings the controls in step.
TEST_F(EditorFixture, NewEditorShowsZeroAndTheLampUntilItsFirstTick)
{
    processor.enableParam->setValueNotifyingHost(0.0f);
    EditorFixture::editor.reset(static_cast<TolvarineAudioProcessorEditor*>(processor.createEditor()));
    EXPECT_EQ(Access::depth(*editor).getValue(), 0.0);
    EXPECT_EQ(Access::ratio(*editor).getValue(), 0.0);
    EXPECT_TRUE(Access::enable(*editor).getToggleState());

    editor->timerCallback();
    EXPECT_FLOAT_EQ(static_cast<float>(Access::depth(*editor).getValue()), 0.3f);
    EXPECT_FLOAT_EQ(static_cast<float>(Access::ratio(*editor).getValue()), 0.6f);
    EXPECT_FALSE(Access::enable(*editor).getToggleState());
}

// Painting, read back from the pixels: the background, the lamp exactly over
// the button while enabled, each knob's frame, and the readouts.
TEST_F(EditorFixture, PaintsTheLampOnlyWhileEnabled)
{
    const auto background = image(temp2, temp2Size);
    const auto lamp = image(temp3, temp3Size);
    const juce::Rectangle<int> button{50, 28, 47, 47};

    editor->timerCallback();
    auto shot = testsupport::render(*editor);
    EXPECT_TRUE(testsupport::samePixels(shot, button.getPosition(), lamp));
    EXPECT_TRUE(testsupport::samePixels(shot, {0, 0}, background.getClippedImage({0, 0, 643, 20})));

    processor.enableParam->setValueNotifyingHost(0.0f);
    editor->timerCallback();
    shot = testsupport::render(*editor);
    EXPECT_TRUE(testsupport::samePixels(shot, button.getPosition(), background.getClippedImage(button)));

    // The knobs show the frames for their values, from their own strips.
    EXPECT_TRUE(
        testsupport::samePixels(shot, {76, 114}, image(temp1, temp1Size).getClippedImage({0, 19 * 193, 193, 193})));
    EXPECT_TRUE(
        testsupport::samePixels(shot, {373, 114}, image(temp4, temp4Size).getClippedImage({0, 38 * 193, 193, 193})));
}

// At scales 1 and 2 the whole panel, readouts aside, is its images copied pixel for pixel:
// at 2 the 2x background, the 2x frames for the knobs' values and the 2x lamp, each on the
// physical pixels under its panel rectangle.
TEST_F(EditorFixture, AtScalesOneAndTwoThePanelIsItsImagesPixelForPixel)
{
    struct State
    {
        float depth, ratio;
        bool enabled;
        int depthFrame, ratioFrame;
    };
    const State states[] = {{0.3f, 0.6f, true, 19, 38}, {1.0f, 0.0f, false, 64, 0}};
    for (const int scale : {1, 2})
        for (const auto& state : states)
        {
            processor.depthParam->setValueNotifyingHost(state.depth);
            processor.ratioParam->setValueNotifyingHost(state.ratio);
            processor.enableParam->setValueNotifyingHost(state.enabled ? 1.0f : 0.0f);
            editor->timerCallback();

            const auto shot = editor->createComponentSnapshot(editor->getLocalBounds(), true, (float)scale);
            ASSERT_EQ(shot.getWidth(), 643 * scale);
            ASSERT_EQ(shot.getHeight(), 403 * scale);
            const auto expected = composedPanel(scale, state.depthFrame, state.ratioFrame, state.enabled);
            const auto difference = compare(shot, expected, readoutAreas((float)scale));
            EXPECT_EQ(difference.pixels, 0)
                << "scale " << scale << ", Depth " << state.depth << ", largest difference " << difference.largest;
        }
}

// Between 1 and 2 the panel is resampled from the 2x images at high quality: it matches the
// composed 2x panel reduced at high quality, up to the edges where one image meets the next
// (measured: mean 0.002 levels, largest 3). The 1x panel enlarged is a different picture.
TEST_F(EditorFixture, AtScaleOneAndAHalfThePanelIsTheTwoXImagesResampled)
{
    editor->timerCallback();
    const auto shot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.5f);
    const auto fromTwoX = composedPanel(2, 19, 38, true)
                              .rescaled(shot.getWidth(), shot.getHeight(), juce::Graphics::highResamplingQuality);
    const auto fromOneX = composedPanel(1, 19, 38, true)
                              .rescaled(shot.getWidth(), shot.getHeight(), juce::Graphics::highResamplingQuality);

    const auto ignored = readoutAreas(1.5f);
    const auto near = compare(shot, fromTwoX, ignored);
    const auto far = compare(shot, fromOneX, ignored);
    EXPECT_LT(near.mean, 0.05) << "largest " << near.largest;
    EXPECT_LE(near.largest, 16) << "mean " << near.mean;
    EXPECT_GT(far.mean, 0.5) << "largest " << far.largest;
}

TEST_F(EditorFixture, ReadoutsAreDrawnUnderTheKnobs)
{
    const juce::Rectangle<int> depthArea{140, 300, 70, 30}, ratioArea{437, 300, 70, 30};
    const auto background = image(temp2, temp2Size);

    auto countDark = [](const juce::Image& img, juce::Rectangle<int> area) {
        int n = 0;
        const juce::Image::BitmapData d(img, juce::Image::BitmapData::readOnly);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += d.getPixelColour(x, y).getBrightness() < 0.3f ? 1 : 0;
        return n;
    };
    ASSERT_EQ(countDark(background, depthArea), 0);
    ASSERT_EQ(countDark(background, ratioArea), 0);

    editor->timerCallback();
    const auto defaults = testsupport::render(*editor);
    EXPECT_GT(countDark(defaults, depthArea), 20);
    EXPECT_GT(countDark(defaults, ratioArea), 20);

    // A different value draws different text.
    processor.depthParam->setValueNotifyingHost(1.0f);
    editor->timerCallback();
    const auto changed = testsupport::render(*editor);
    EXPECT_FALSE(testsupport::samePixels(changed, depthArea.getPosition(), defaults.getClippedImage(depthArea)));
    EXPECT_TRUE(testsupport::samePixels(changed, ratioArea.getPosition(), defaults.getClippedImage(ratioArea)));
}

TEST_F(EditorFixture, DraggingAKnobIsOneGestureWithAWritePerChange)
{
    editor->timerCallback();
    HostRecorder host(processor);
    auto& knob = Access::depth(*editor);
    const juce::Point<float> start{96.0f, 96.0f};
    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);

    knob.mouseDown(testsupport::mouseEvent(knob, start, start, left));
    for (int dy = 4; dy <= 40; dy += 4) // upwards: 40 px of 400 is a tenth of the range
        knob.mouseDrag(testsupport::mouseEvent(knob, start.translated(0, (float)-dy), start, left, 1, true));
    knob.mouseUp(testsupport::mouseEvent(knob, start.translated(0, -40.0f), start, {}, 1, true));

    ASSERT_GE(host.events.size(), 4u);
    EXPECT_EQ(host.events.front(), "begin 1");
    EXPECT_EQ(host.events.back(), "end 1");
    EXPECT_EQ(withoutWrites(host.events), (std::vector<std::string>{"begin 1", "end 1"}));
    EXPECT_EQ(host.events.size(), 2u + 10u); // one write per drag step
    EXPECT_NEAR(processor.depthParam->get(), 0.4f, 1e-6f);
}

TEST_F(EditorFixture, DoubleClickAndAltClickReturnTheKnobToHalfInOneGesture)
{
    editor->timerCallback();
    auto& knob = Access::ratio(*editor);
    const juce::Point<float> centre{96.0f, 96.0f};

    {
        HostRecorder host(processor);
        knob.mouseDoubleClick(testsupport::mouseEvent(knob, centre, centre, {}, 2));
        EXPECT_EQ(host.events, (std::vector<std::string>{"begin 2", "write 2 0.500", "end 2"}));
    }
    {
        // Already 0.5: the gesture pair still comes, no value is written.
        HostRecorder host(processor);
        knob.mouseDoubleClick(testsupport::mouseEvent(knob, centre, centre, {}, 2));
        EXPECT_EQ(host.events, (std::vector<std::string>{"begin 2", "end 2"}));
    }
    {
        processor.ratioParam->setValueNotifyingHost(0.9f);
        editor->timerCallback();
        HostRecorder host(processor);
        const auto altLeft =
            juce::ModifierKeys(juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
        knob.mouseDown(testsupport::mouseEvent(knob, centre, centre, altLeft));
        knob.mouseUp(testsupport::mouseEvent(knob, centre, centre, juce::ModifierKeys::altModifier));
        EXPECT_EQ(withoutWrites(host.events).front(), "begin 2");
        EXPECT_NE(std::find(host.events.begin(), host.events.end(), "write 2 0.500"), host.events.end());
        EXPECT_FLOAT_EQ(processor.ratioParam->get(), 0.5f);
    }
}

TEST_F(EditorFixture, EnableClickIsOneCompleteGesture)
{
    editor->timerCallback();
    HostRecorder host(processor);
    testsupport::click(Access::enable(*editor));
    EXPECT_EQ(host.events, (std::vector<std::string>{"begin 0", "write 0 0.000", "end 0"}));
    EXPECT_FALSE(processor.enableParam->get());

    host.events.clear();
    testsupport::click(Access::enable(*editor));
    EXPECT_EQ(host.events, (std::vector<std::string>{"begin 0", "write 0 1.000", "end 0"}));
    EXPECT_TRUE(processor.enableParam->get());
}

// Automation reaches the controls only through the tick, with no write back.
TEST_F(EditorFixture, HostAutomationShowsAfterATickWithoutEcho)
{
    editor->timerCallback();
    processor.depthParam->setValueNotifyingHost(0.123f);
    HostRecorder host(processor);
    editor->timerCallback();
    EXPECT_NEAR(Access::depth(*editor).getValue(), 0.123, 1e-7); // the knob's own 0.001 step
    EXPECT_EQ(TolvarineAudioProcessorEditor::readoutText(Access::depth(*editor).getValue()), "12 %");
    EXPECT_TRUE(host.events.empty());

    // A value change the knob reports that equals the parameter writes nothing either.
    editor->sliderValueChanged(&Access::depth(*editor));
    EXPECT_TRUE(host.events.empty());
}

TEST_F(EditorFixture, ControlsNamedAfterNoParameterChangeNothing)
{
    juce::Slider stray;
    stray.setName("Ratio"); // the knob's caption, but not a parameter's name
    EXPECT_EQ(editor->getParameterForSlider(&stray), nullptr);
    EXPECT_EQ(editor->getParameterForSlider(&Access::ratio(*editor)), processor.ratioParam);
    stray.setName("Enable"); // a parameter, but not a float one
    EXPECT_EQ(editor->getParameterForSlider(&stray), nullptr);

    HostRecorder host(processor);
    stray.setValue(0.7, juce::dontSendNotification);
    editor->sliderDragStarted(&stray);
    editor->sliderValueChanged(&stray);
    editor->sliderDragEnded(&stray);
    juce::ToggleButton other;
    other.setName("Enable"); // right name, wrong button
    editor->buttonClicked(&other);
    EXPECT_TRUE(host.events.empty());
}

// The notification follows the flag only while the editor is on screen.
TEST_F(EditorFixture, NotificationVisibilityIsUpdatedOnlyWhileShowing)
{
    REQUIRE_DISPLAY();
    auto& notification = Access::notification(*editor);
    Access::setNewVersionAvailable(*editor, true);
    editor->timerCallback();
    EXPECT_FALSE(notification.isVisible()); // not showing: left as it was

    editor->addToDesktop(0);
    editor->setVisible(true);
    ASSERT_TRUE(editor->isShowing());
    EXPECT_TRUE(testsupport::pumpUntil([&] { return notification.isVisible(); }, 1000)); // the real 50 ms timer

    Access::setNewVersionAvailable(*editor, false);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !notification.isVisible(); }, 1000));
    editor->removeFromDesktop();
}

TEST(PreferredLanguage, EnvironmentReadsLikeDesktopPrograms)
{
    using Env = std::map<std::string, juce::String>;
    const std::pair<Env, const char*> cases[] = {
        {{{"LANGUAGE", "ja:en_US"}, {"LANG", "en_US.UTF-8"}}, "ja"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "zh_CN.UTF-8"}}, "zh-CN"},
        {{{"LC_MESSAGES", "ja_JP.eucJP"}, {"LANG", "en_GB.UTF-8"}}, "ja-JP"},
        {{{"LANG", "ja_JP.UTF-8"}}, "ja-JP"},
        {{{"LANG", "de_DE.UTF-8@euro"}}, "de-DE"},
        {{{"LANG", "C.UTF-8"}}, ""},
        {{{"LC_ALL", "POSIX"}, {"LANG", "ja_JP.UTF-8"}}, ""},
        {{}, ""},
    };
    for (const auto& [env, expected] : cases)
    {
        const auto lookup = [&env = env](const char* name) {
            const auto it = env.find(name);
            return it == env.end() ? juce::String() : it->second;
        };
        EXPECT_EQ(tolvarine::preferredLanguageFromEnvironment(lookup), expected) << expected;
    }
}

TEST(PreferredLanguage, OnlyTheFirstTwoCharactersChooseTheTypeface)
{
    const std::pair<const char*, const char*> cases[] = {{"zh-Hans-CN", "Droid Sans Fallback"},
                                                         {"ja-JP", "IPAPGothic"},
                                                         {"ja", "IPAPGothic"},
                                                         {"en-US", ""},
                                                         {"ZH-Hans", ""},
                                                         {"jp", ""},
                                                         {"JA", ""},
                                                         {"", ""}};
    for (const auto& [language, typeface] : cases)
        EXPECT_EQ(tolvarine::cjkTypefaceFor(language), typeface) << language;
}

// A Japanese user's editor makes the shared default look use an installed
// face that has Japanese glyphs.
TEST(PreferredLanguage, JapaneseEditorSelectsAnInstalledJapaneseFace)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable("LANGUAGE", {});
    ::setenv("LANGUAGE", "ja_JP", 1);
    {
        TolvarineAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    }
    saved.isEmpty() ? ::unsetenv("LANGUAGE") : ::setenv("LANGUAGE", saved.toRawUTF8(), 1);

    auto& look = juce::Desktop::getInstance().getDefaultLookAndFeel();
    const auto typeface = look.getTypefaceForFont(
        juce::Font(juce::FontOptions(juce::Font::getDefaultSansSerifFontName(), 20.0f, juce::Font::plain)));
    look.setDefaultSansSerifTypefaceName(juce::Font::getDefaultSansSerifFontName());
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), "IPAPGothic");
    // ...and that face really has the about box's Japanese glyphs.
    for (const auto c : juce::String::fromUTF8("について"))
        EXPECT_TRUE(typeface->getNominalGlyphForCodepoint(c).has_value()) << (int)c;
}

// Hosts open and close the window while audio runs. Each editor overlaps running audio, is the
// processor's active editor while open and forgotten once closed, tells the host nothing, and
// leaves the audio as it was: the last block is bit for bit that of a processor run alone.
TEST(EditorLifetime, OpenAndCloseManyTimesWhileAudioRuns)
{
    REQUIRE_DISPLAY();
    constexpr int frames = 256;
    const auto play = [](TolvarineAudioProcessor& p, juce::AudioBuffer<float>& block) {
        juce::MidiBuffer midi;
        for (int i = 0; i < frames; ++i)
            block.setSample(0, i, 0.5f), block.setSample(1, i, -0.5f);
        p.processBlock(block, midi);
    };

    TolvarineAudioProcessor processor;
    processor.prepareToPlay(48000.0, frames);
    HostRecorder host(processor);
    juce::AudioBuffer<float> block(2, frames);
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop)
        {
            play(processor, block);
            ++blocks;
        }
    });
    for (int i = 0; i < 50; ++i)
    {
        const int before = blocks;
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor"; // and the audio thread is still to be stopped
            break;
        }
        EXPECT_EQ(processor.getActiveEditor(), editor.get());
        editor->addToDesktop(0);
        editor->setVisible(true);
        testsupport::pumpMessages(5);
        EXPECT_TRUE(testsupport::pumpUntil([&] { return blocks > before; }, 2000)) << "no audio while editor " << i;
        editor.reset();
        EXPECT_EQ(processor.getActiveEditor(), nullptr);
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(host.events.empty());

    TolvarineAudioProcessor alone;
    alone.prepareToPlay(48000.0, frames);
    juce::AudioBuffer<float> aloneBlock(2, frames);
    for (int n = 0, played = blocks; n < played; ++n)
        play(alone, aloneBlock);
    EXPECT_TRUE(signals::sameBits(block, aloneBlock)) << signals::firstDifference(block, aloneBlock);
}
