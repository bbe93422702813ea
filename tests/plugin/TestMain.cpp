// Test runner for the plug-in's own code: the framework is initialised once,
// as in a host, so that message-thread classes (editors, looks) can be used.
#include "GuiTestSupport.h"
#include "editor/UpdateCheck.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

namespace
{
// A console program is not a framework application: nobody set Xlib up for
// threads or replaced its default error handler, which ends the process on
// the first protocol error (Xvfb has no window manager; some are expected).
int ignoreXError(Display*, XErrorEvent*) { return 0; }
} // namespace

// WithoutLibcurlTest.cpp: this program as the child process that opens an editor.
int runUpdateCheckProbe(const char* server);

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") != nullptr)
    {
        XInitThreads();
        XSetErrorHandler(ignoreXError);
    }

    if (argc == 3 && std::strcmp(argv[1], "--update-check-probe") == 0)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return runUpdateCheckProbe(argv[2]);
    }

    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    tolvarine::setUpdateServerForTesting(testsupport::kQuietUpdateServer);
    const int result = RUN_ALL_TESTS();
    // Editors started update checks; let them end before the framework shuts down.
    tolvarine::finishUpdateChecks();
    return result;
}
