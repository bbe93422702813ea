// The update check on a machine without libcurl: an editor opens, asks nobody, shows no
// notification and carries on. The machine is a child process of this program (its update-check
// probe, see TestMain.cpp) whose dynamic loader cannot load libcurl; the same probe where libcurl
// loads is the control.
#include "host/WithoutLibcurl.h"
#include "EditorTestAccess.h"
#include "GuiTestSupport.h"
#include "LoopbackServer.h"
#include "editor/UpdateCheck.h"
#include "host/Spawn.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>

// The child's side: opens an editor whose update check asks `server`, waits until the check has
// ended, lets the editor's timer run, and prints whether this process can load libcurl and
// whether the notification shows.
int runUpdateCheckProbe(const char* server)
{
    void* curl = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    std::printf("libcurl %s\n", curl != nullptr ? "loads" : "does not load");
    if (curl != nullptr)
        ::dlclose(curl);

    tolvarine::setUpdateServerForTesting(server);
    TolvarineAudioProcessor processor;
    std::unique_ptr<TolvarineAudioProcessorEditor> editor(
        static_cast<TolvarineAudioProcessorEditor*>(processor.createEditor()));
    editor->addToDesktop(0);
    editor->setVisible(true);
    tolvarine::finishUpdateChecks();
    testsupport::pumpMessages(200); // four timer periods
    std::printf("notification %s\n", EditorTestAccess::notification(*editor).isVisible() ? "shown" : "hidden");
    editor.reset();
    return 0;
}

TEST(UpdateCheck, WithoutLibcurlTheEditorShowsNothingAndCarriesOn)
{
    REQUIRE_DISPLAY();
    LoopbackServer server; // answers 202: a newer release, were anyone to ask
    const tolvarine::hosttest::WithoutLibcurl noCurl;
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();

    struct Case
    {
        const char* what;
        std::vector<std::string> environment;
        std::string output;
        size_t requestsSoFar;
    };
    const Case cases[] = {
        {"libcurl loads", {}, "libcurl loads\nnotification shown\n", 1},
        {"libcurl cannot be loaded", {noCurl.environment()}, "libcurl does not load\nnotification hidden\n", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto r =
            tolvarine::hosttest::runProgram({self, "--update-check-probe", server.base("s202")}, c.environment);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.output) << r.err;
        EXPECT_EQ(server.requests().size(), c.requestsSoFar);
    }
}
