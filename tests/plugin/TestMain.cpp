// Test runner for the plug-in's own code: the framework is initialised once,
// as in a host, so that message-thread classes (editors, looks) can be used.
#include "GuiTestSupport.h"
#include "editor/UpdateCheck.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
// A console program is not a framework application: nobody set Xlib up for
// threads or replaced its default error handler, which ends the process on
// the first protocol error (Xvfb has no window manager; some are expected).
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") != nullptr)
    {
        XInitThreads();
        XSetErrorHandler(ignoreXError);
    }

    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    tolvarine::setUpdateServerForTesting(testsupport::kQuietUpdateServer);
    const int result = RUN_ALL_TESTS();
    // Editors started update checks; let them end before the framework shuts down.
    tolvarine::finishUpdateChecks();
    return result;
}
