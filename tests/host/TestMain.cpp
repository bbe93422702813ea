// Test runner for the host-side tests: the framework is initialised once, as in a host, so that
// the VST3 and LV2 hosting runs on this thread as its message thread. Only the editor tests need a
// display; without one they are skipped.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>

namespace
{
// A console program is not a framework application: nobody set Xlib up for threads or replaced
// its default error handler, which ends the process on the first protocol error (Xvfb has no
// window manager; some are expected).
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The plug-in loads libcurl for its update check and unloads it with itself, which is as it should
// be; but the leak checker of Debian 12's sanitizer runtime scans each thread's thread-local blocks
// at exit, including those of libraries unloaded before (libcurl's own dependencies), and then now
// and then crashes after every test has passed. In the sanitizer build libcurl stays loaded.
void keepLibcurlLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NODELETE);
    dlopen("libcurl-gnutls.so.4", RTLD_LAZY | RTLD_NODELETE);
#endif
}
} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") != nullptr)
    {
        XInitThreads();
        XSetErrorHandler(ignoreXError);
    }

    keepLibcurlLoaded();
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
