// The CLAP build's editor in our own host's X11 window: its pixels against the VST3 build's editor
// (through the framework's VST3 hosting) at scales 1 and 2, opening and closing while the plug-in
// processes, and the user's changes on it reaching the host as gestures, while the host's own
// changes never come back. Needs an X display (run under xvfb-run).
#include "ClapTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

// Last: Xlib's macros clash with names in the headers above.
#include "WindowGrab.h"
#include <X11/extensions/XTest.h>

using namespace tolvarine::claptest;
using namespace std::chrono_literals;
using tolvarine::claphost::Offers;
using tolvarine::claphost::Sent;
namespace hosttest = tolvarine::hosttest;
namespace model = tolvarine::model;

namespace
{
#define REQUIRE_DISPLAY()                                                                                              \
    if (std::getenv("DISPLAY") == nullptr)                                                                             \
    GTEST_SKIP() << "needs an X display (run under xvfb-run)"

// Depth and Snap away from their defaults, so that both editors show values they were given.
const std::vector<Change> shownValues{{0, depthId, 0.42}, {0, snapId, 0.9}};

std::vector<juce::uint32> argbOf(const juce::Image& image)
{
    std::vector<juce::uint32> pixels;
    if (!image.isValid())
        return pixels;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            pixels.push_back(data.getPixelColour(x, y).getARGB());
    return pixels;
}

// Where two grabs of the same size differ: how many pixels, the rectangle around them, and the first.
std::string differences(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return "the sizes differ";
    const auto pa = argbOf(a), pb = argbOf(b);
    size_t count = 0;
    juce::Rectangle<int> around;
    std::string first;
    for (size_t i = 0; i < pa.size(); ++i)
        if (pa[i] != pb[i])
        {
            const int x = static_cast<int>(i) % a.getWidth(), y = static_cast<int>(i) / a.getWidth();
            around = count++ == 0 ? juce::Rectangle<int>(x, y, 1, 1) : around.getUnion({x, y, 1, 1});
            if (first.empty())
                first = " first at (" + std::to_string(x) + ", " + std::to_string(y) +
                        "): " + juce::String::toHexString((int)pa[i]).toStdString() + " against " +
                        juce::String::toHexString((int)pb[i]).toStdString();
        }
    return std::to_string(count) + " pixels differ, within " + around.toString().toStdString() + ";" + first;
}

bool panelDrawn(const juce::Image& image)
{
    return image.isValid() &&
           juce::Image::BitmapData(image, juce::Image::BitmapData::readOnly).getPixelColour(10, 10) !=
               juce::Colours::black;
}

// The VST3 build's editor at a content scale, as a VST3 host shows it (HostedEditorTest), once
// what it shows has settled.
juce::Image vst3EditorAt(float scale)
{
    auto instance = hosttest::createHosted();
    if (instance == nullptr)
        return {};
    instance->prepareToPlay(48000.0, 512);
    for (const auto& v : shownValues)
        vst3Parameter(*instance, v.param)->setValue(static_cast<float>(v.value));
    juce::AudioBuffer<float> silence(2, 64);
    silence.clear();
    juce::MidiBuffer midi;
    instance->processBlock(silence, midi);

    std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
    if (editor == nullptr)
        return {};
    editor->setScaleFactor(scale);
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // Settled: drawn, and the same in four grabs over 750 ms (a loaded machine paints late).
    juce::Image shot, previous;
    for (int waited = 0, same = 0; waited < 20000 && same < 3; waited += 250)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(250);
        shot = tolvarine::grabWindow((::Window)(juce::pointer_sized_int)editor->getWindowHandle(),
                                     editor->getLocalBounds());
        same = panelDrawn(shot) && argbOf(shot) == argbOf(previous) ? same + 1 : 0;
        previous = shot;
    }
    editor->removeFromDesktop();
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    return shot;
}

juce::Image shownBy(const Host& clap, uint32_t width, uint32_t height)
{
    return tolvarine::grabWindow(clap.editorParent(), {0, 0, int(width), int(height)});
}

// The user, through the X server's test extension: the pointer moved and a button pressed.
class User
{
public:
    User() : display(XOpenDisplay(nullptr)) {}
    ~User()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    void moveTo(int x, int y)
    {
        send([&] { XTestFakeMotionEvent(display, -1, x, y, CurrentTime); });
    }
    void press()
    {
        send([&] { XTestFakeButtonEvent(display, 1, True, CurrentTime); });
    }
    void release()
    {
        send([&] { XTestFakeButtonEvent(display, 1, False, CurrentTime); });
    }

private:
    template <class Action> void send(Action action)
    {
        action();
        XFlush(display);
    }
    Display* display;
};
} // namespace

TEST(ClapEditor, ShowsTheVst3EditorsPixelsAtScales1And2)
{
    REQUIRE_DISPLAY();
    for (const int scale : {1, 2})
    {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const auto vst3 = vst3EditorAt(static_cast<float>(scale));
        ASSERT_TRUE(panelDrawn(vst3));

        auto clap = createClap();
        ASSERT_NE(clap, nullptr);
        clap->flush(shownValues);
        const auto size = clap->openEditor(scale);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->first, 643u * unsigned(scale));
        EXPECT_EQ(size->second, 403u * unsigned(scale));
        juce::Image shot;
        clap->runMainLoop(20s, [&] {
            shot = shownBy(*clap, size->first, size->second);
            return argbOf(shot) == argbOf(vst3);
        });
        EXPECT_EQ(shot.getBounds(), vst3.getBounds());
        EXPECT_TRUE(argbOf(shot) == argbOf(vst3))
            << "the CLAP editor's pixels differ from the VST3 editor's: " << differences(shot, vst3);
        if (std::getenv("TOLVARINE_DUMP_EDITORS") != nullptr)
            for (const auto& [name, image] : {std::pair{"-clap.png", shot}, std::pair{"-vst3.png", vst3}})
            {
                juce::FileOutputStream out(
                    juce::File(juce::String(std::getenv("TOLVARINE_DUMP_EDITORS")) + juce::String(scale) + name));
                juce::PNGImageFormat().writeImageToStream(image, out);
            }
    }
}

// Opened and closed again and again while audio runs, at both scales, with and without the host
// watching file descriptors: each time the panel appears, and the timer and descriptors the
// editor registered are all given back. Without timer support there is no editor.
TEST(ClapEditor, OpensAndClosesRepeatedlyWhileProcessing)
{
    REQUIRE_DISPLAY();
    for (const bool fds : {true, false})
    {
        SCOPED_TRACE(fds ? "timers and descriptors" : "timers only");
        Offers offers;
        offers.fds = fds;
        auto clap = createClap(offers);
        ASSERT_NE(clap, nullptr);
        ASSERT_TRUE(clap->activate(48000.0, 512));
        const auto input = drumLoop(4800);
        const auto expected = modelRender(input, 48000.0, {});
        Audio<float> output;
        for (int i = 0; i < 4; ++i)
        {
            const auto size = clap->openEditor(i % 2 == 0 ? 1.0 : 2.0);
            ASSERT_TRUE(size.has_value());
            EXPECT_EQ(clap->timers.size(), 1u);
            EXPECT_EQ(clap->fds.empty(), !fds);
            clap->runMainLoop(10s, [&] { return panelDrawn(shownBy(*clap, size->first, size->second)); });
            EXPECT_TRUE(panelDrawn(shownBy(*clap, size->first, size->second)));
            clap->plugin->reset(clap->plugin);
            output = clap->render(input, 512);
            clap->closeEditor();
            EXPECT_TRUE(clap->timers.empty());
            EXPECT_TRUE(clap->fds.empty());
            EXPECT_TRUE(signals::sameBits(output, expected)) << signals::firstDifference(output, expected);
        }
        EXPECT_EQ(clap->callsOnWrongThread.load(), 0);
    }

    Offers noTimers;
    noTimers.timers = false;
    auto clap = createClap(noTimers);
    ASSERT_NE(clap, nullptr);
    EXPECT_FALSE(clap->openEditor(1.0).has_value());
}

// A click on Enable and a drag of the Depth knob reach the host as complete gestures, through
// flush() and through process(); the host's automation meanwhile is never sent back.
TEST(ClapEditor, UserChangesReachTheHostAsGesturesAndHostChangesNeverComeBack)
{
    REQUIRE_DISPLAY();
    auto clap = createClap();
    ASSERT_NE(clap, nullptr);
    ASSERT_TRUE(clap->activate(48000.0, 512));
    const auto size = clap->openEditor(1.0);
    ASSERT_TRUE(size.has_value());
    clap->runMainLoop(10s, [&] { return panelDrawn(shownBy(*clap, size->first, size->second)); });
    clap->runMainLoop(200ms);

    User user;
    const auto click = [&](int x, int y) {
        user.moveTo(x, y);
        clap->runMainLoop(100ms);
        user.press();
        clap->runMainLoop(100ms);
        user.release();
    };

    // Enable off, handed over by flush().
    const int requestsBefore = clap->flushRequests;
    click(73, 51);
    clap->runMainLoop(5s, [&] { return clap->value(enableId) == 0.0 && clap->flushRequests > requestsBefore; });
    EXPECT_EQ(clap->value(enableId), 0.0);
    EXPECT_GT(clap->flushRequests, requestsBefore);
    clap->flush();
    EXPECT_EQ(clap->takeSent(), (std::vector<Sent>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, enableId},
                                                   {CLAP_EVENT_PARAM_VALUE, enableId, 0.0},
                                                   {CLAP_EVENT_PARAM_GESTURE_END, enableId}}));

    // Enable on again, handed over by the next process().
    click(73, 51);
    clap->runMainLoop(5s, [&] { return clap->value(enableId) == 1.0; });
    (void)clap->render(drumLoop(512), 512);
    EXPECT_EQ(clap->takeSent(), (std::vector<Sent>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, enableId},
                                                   {CLAP_EVENT_PARAM_VALUE, enableId, 1.0},
                                                   {CLAP_EVENT_PARAM_GESTURE_END, enableId}}));

    // The Depth knob dragged upwards (from its centre), while the host automates Snap.
    const double depthBefore = *clap->value(depthId);
    user.moveTo(172, 210);
    clap->runMainLoop(100ms);
    user.press();
    clap->runMainLoop(100ms);
    for (int y = 200; y >= 170; y -= 10)
    {
        user.moveTo(172, y);
        clap->runMainLoop(60ms);
        (void)clap->render(drumLoop(512), 512, {{100, snapId, 0.2 + y / 1000.0}});
    }
    user.release();
    // What the editor sent, collected block by block until its gesture has ended (the release
    // reaches it through the display server, in its own time).
    std::vector<Sent> sent;
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         (sent.empty() || sent.back().type != CLAP_EVENT_PARAM_GESTURE_END) &&
         std::chrono::steady_clock::now() < until;)
    {
        clap->runMainLoop(100ms);
        (void)clap->render(drumLoop(512), 512, {{0, snapId, 0.5}});
        const auto more = clap->takeSent();
        sent.insert(sent.end(), more.begin(), more.end());
    }
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), (Sent{CLAP_EVENT_PARAM_GESTURE_BEGIN, depthId}));
    EXPECT_EQ(sent.back(), (Sent{CLAP_EVENT_PARAM_GESTURE_END, depthId}));
    double previous = depthBefore;
    for (size_t i = 1; i + 1 < sent.size(); ++i)
    {
        EXPECT_EQ(sent[i].type, CLAP_EVENT_PARAM_VALUE);
        EXPECT_EQ(sent[i].param, depthId);
        EXPECT_GT(sent[i].value, previous);
        previous = sent[i].value;
    }
    EXPECT_EQ(previous, clap->value(depthId));
    EXPECT_EQ(clap->value(snapId), static_cast<double>(model::onParameterGrid(0.5f)));

    // Nothing more: the host's changes and its flushes bring nothing back.
    clap->flush({{0, depthId, 0.1}, {0, enableId, 0.0}});
    (void)clap->render(drumLoop(2048), 512, {{7, depthId, 0.3}, {600, snapId, 0.6}});
    clap->runMainLoop(300ms);
    clap->flush();
    EXPECT_TRUE(clap->takeSent().empty());
    EXPECT_EQ(clap->callsOnWrongThread.load(), 0);
}
