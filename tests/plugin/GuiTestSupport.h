#pragma once

// Helpers for tests that drive components: the message loop, mouse events
// and rendering to pixels.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace juce::detail
{
// The framework's own single-step message dispatch (used by its modal loops).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace testsupport
{
// Editors start an update check; in tests it goes to a loopback port where
// nobody listens unless a test says otherwise.
inline const char* const kQuietUpdateServer = "http://127.0.0.1:9";

// Windows (dialogs, editors on the desktop) need an X display; scripts/test.sh
// provides a virtual one. Without it such a test is skipped, not crashed.
#define REQUIRE_DISPLAY()                                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        if (std::getenv("DISPLAY") == nullptr)                                                                         \
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";                                                 \
    } while (false)

// Runs the message loop (timers, async calls) for about `ms` milliseconds.
inline void pumpMessages(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

// Runs the message loop until `done()` or the time limit; returns done().
template <typename Predicate> bool pumpUntil(Predicate done, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(limitMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    return done();
}

inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                                   juce::ModifierKeys mods, int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPosition,
                            now, clicks, dragged);
}

// A click as the mouse makes it: press and release over the component's centre.
inline void click(juce::Component& c, juce::ModifierKeys extra = {})
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    const auto down = extra.withFlags(juce::ModifierKeys::leftButtonModifier);
    c.mouseDown(mouseEvent(c, centre, centre, down));
    c.mouseUp(mouseEvent(c, centre, centre, extra));
}

inline juce::Image render(juce::Component& c) { return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f); }

// True when `a` at `at` holds exactly the pixels of `b` (the whole of b).
inline bool samePixels(const juce::Image& a, juce::Point<int> at, const juce::Image& b)
{
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < b.getHeight(); ++y)
        for (int x = 0; x < b.getWidth(); ++x)
            if (da.getPixelColour(at.x + x, at.y + y).getARGB() != db.getPixelColour(x, y).getARGB())
                return false;
    return true;
}
} // namespace testsupport
