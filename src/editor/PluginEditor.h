#pragma once

#include "../look/ButtonLooks.h"
#include "../look/KnobLooks.h"
#include "../plugin/PluginProcessor.h"
#include "AboutTexts.h"

#include <atomic>
#include <memory>

// The plug-in's window: a fixed 643 x 403 panel drawn from bitmaps, with two
// filmstrip knobs, the Enable button, a click area over the product logo and
// the update notification.
//
// User actions reach the host through the listener callbacks as complete
// change gestures; the parameters reach the controls only through the 50 ms
// timer, which copies them without notifications.
class TolvarineAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Slider::Listener,
                                      public juce::Timer,
                                      public juce::Button::Listener
{
public:
    explicit TolvarineAudioProcessorEditor(TolvarineAudioProcessor&);
    ~TolvarineAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    void timerCallback() override;

    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void sliderValueChanged(juce::Slider*) override;

    void buttonClicked(juce::Button*) override;

    // The float parameter whose display name is the slider's component name.
    juce::AudioParameterFloat* getParameterForSlider(juce::Slider*);

    // The readout under a knob: the value in percent, truncated, then " %".
    static juce::String readoutText(double knobValue);

    static constexpr int width = 643;
    static constexpr int height = 403;

private:
    TolvarineAudioProcessor& audioProcessor;

    std::unique_ptr<juce::Slider> depthSlider;
    std::unique_ptr<CustomLookAndFeel_DepthSlider> depthLookAndFeel;
    std::unique_ptr<juce::Slider> ratioSlider;
    std::unique_ptr<CustomLookAndFeel_SnapSlider> ratioLookAndFeel;
    std::unique_ptr<juce::ToggleButton> enableButton;
    std::unique_ptr<CustomLookAndFeel_BypassBtn> enableLookAndFeel;
    juce::ImageButton logoButton;
    juce::ImageButton notificationButton;
    std::unique_ptr<CustomLookAndFeel_NoticationBtn> notificationLookAndFeel;

    // Set by the update check, read by the timer. Shared with the check's
    // thread, which keeps it alive if it outlasts the editor.
    std::shared_ptr<std::atomic<bool>> newVersionAvailable = std::make_shared<std::atomic<bool>>(false);

    std::unique_ptr<juce::AlertWindow> updateDialog;
    std::unique_ptr<juce::AlertWindow> aboutDialog;

    std::unique_ptr<juce::Slider> createKnob(juce::AudioParameterFloat&, juce::LookAndFeel&);
    std::unique_ptr<juce::ToggleButton> createEnableButton(juce::AudioParameterBool&);
    // A click on the logo or the notification: the update question first
    // while a newer release is known, else straight to the about box.
    void showAboutDialog();
    void showAboutBox(const tolvarine::AboutTexts&);
    void showUpdateDialog(const tolvarine::UpdateTexts&, tolvarine::AboutTexts about);

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TolvarineAudioProcessorEditor)
};
