/*
 * Gives tests static accessors that take the editor by reference and return its private sliders,
 * toggle, image buttons, both dialog pointers and the shared new-version flag. The dialog
 * accessors return null while no dialog is held.
 */
#pragma once

#include "editor/PluginEditor.h"

// Reaches the editor's private controls and dialogs, as a test of the panel must.
struct EditorTestAccess
{
    using E = TolvarineAudioProcessorEditor;
    static juce::Slider& depth(E& e) { return *e.depthSlider; }
    static juce::Slider& ratio(E& e) { return *e.ratioSlider; }
    static juce::ToggleButton& enable(E& e) { return *e.enableButton; }
    static juce::ImageButton& logo(E& e) { return e.logoButton; }
    static juce::ImageButton& notification(E& e) { return e.notificationButton; }
    static juce::AlertWindow* about(E& e) { return e.aboutDialog.get(); }
    static juce::AlertWindow* update(E& e) { return e.updateDialog.get(); }
    // Returns a copy of the shared pointer, so a test can keep the flag after the editor is gone.
    static std::shared_ptr<std::atomic<bool>> flag(E& e) { return e.newVersionAvailable; }
    static void setNewVersionAvailable(E& e, bool v) { e.newVersionAvailable->store(v); }
};
