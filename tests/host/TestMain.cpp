// Test runner for the host-side tests: the framework is initialised once, as in a host, so that
// the VST3 hosting runs on this thread as its message thread. No display is needed.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
