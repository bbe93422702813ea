// Test runner for the saved-state tests alone (tests/plugin/StateTest.cpp and SavedStateTest.cpp),
// for the ARM64 build, whose programs run under an emulator: the framework initialised as in a host,
// without the editor tests' display.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
