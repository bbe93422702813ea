// Test runner for the host-side tests: the framework is initialised once, as in a host, so that
// the VST3 and LV2 hosting runs on this thread as its message thread. Only the editor tests need a
// display; without one they are skipped.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
// A console program is not a framework application: nobody set Xlib up for threads or replaced
// its default error handler, which ends the process on the first protocol error (Xvfb has no
// window manager; some are expected).
int ignoreXError(Display*, XErrorEvent*) { return 0; }
} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") != nullptr)
    {
        XInitThreads();
        XSetErrorHandler(ignoreXError);
    }

    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
