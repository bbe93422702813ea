// tolvarine-render: processes audio files offline through the Tolvarine VST3 plug-in.
#include "src/Render.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace
{
std::atomic<bool> interrupted{false};

extern "C" void onSignal(int) { interrupted.store(true); }
} // namespace

int main(int argc, char* argv[])
{
    // Ctrl-C and friends stop the rendering loop, which then removes its temporary files.
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(tolvarine::render::argumentFromBytes(argv[i], std::strlen(argv[i])));

    // The VST3 host needs the framework's message thread: this one.
    juce::ScopedJuceInitialiser_GUI framework;

    tolvarine::render::Io io{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1, &interrupted};
#ifdef TOLVARINE_BUILT_VST3
    // The copy in the build folder also finds the bundle the build made; an installed copy does not
    // know that folder.
    io.builtPlugin = juce::File(TOLVARINE_BUILT_VST3);
#endif
    const int status = tolvarine::render::run(args, io);
    std::cout.flush();
    return status;
}
