/*
 * Builds the fixed-size panel and connects its controls to the processor's parameters. The
 * constructor finds the depth, ratio and enable parameters by id and creates one control for each,
 * each control with its own look. Every 50 ms the timer copies the parameter values into the
 * controls without notifications. It also shows the notification button once the shared update
 * flag is set. The listener callbacks go the other way: they find a control's parameter by
 * matching the control's name to the parameter's name, then write the value inside a change
 * gesture. A click on the logo or the notification opens the update dialog or the about box; the
 * editor owns both windows.
 */
#include "PluginEditor.h"

#include "../look/PanelImage.h"
#include "../plugin/ParameterIds.h"
#include "AboutTexts.h"
#include "PreferredLanguage.h"
#include "TolvarineAssets.h"
#include "UpdateCheck.h"

namespace
{
// Positions in panel pixels. The lamp is drawn at the enable button's top-left corner, so the two
// share this rectangle.
const juce::Rectangle<int> kEnableBounds{50, 28, 47, 47};
const juce::Rectangle<int> kLogoBounds{403, 24, 198, 49};
const juce::Rectangle<int> kDepthBounds{76, 114, 193, 193};
const juce::Rectangle<int> kRatioBounds{373, 114, 193, 193};
const juce::Rectangle<int> kNotificationBounds{613, 49, 24, 24};
// Text areas under the two knobs; each readout is right-aligned inside its area.
const juce::Rectangle<float> kDepthReadout{150.0f, 310.0f, 50.0f, 10.0f};
const juce::Rectangle<float> kRatioReadout{447.0f, 310.0f, 50.0f, 10.0f};
const tolvarine::PanelImage kBackground{temp2, temp2Size, temp2_2x, temp2_2xSize};
const tolvarine::PanelImage kLamp{temp3, temp3Size, temp3_2x, temp3_2xSize};

// An empty name means no CJK face applies, so the default typeface is left as it was.
void chooseTypefaceForLanguage()
{
    const auto typeface = tolvarine::cjkTypefaceFor(tolvarine::preferredLanguage());
    if (typeface.isNotEmpty())
        juce::Desktop::getInstance().getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(typeface);
}
} // namespace

TolvarineAudioProcessorEditor::TolvarineAudioProcessorEditor(TolvarineAudioProcessor& p)
    : juce::AudioProcessorEditor(&p), audioProcessor(p)
{
    chooseTypefaceForLanguage();

    // Parameters are matched by both type and id; a parameter with the right id but another type
    // gets no control. resized, paint, the timer and the destructor use all three controls, so the
    // processor must provide all three parameters.
    for (auto* param : audioProcessor.getParameters())
    {
        auto* floatParam = dynamic_cast<juce::AudioParameterFloat*>(param);
        if (floatParam != nullptr && floatParam->getParameterID() == tolvarine::params::depth.id)
        {
            // Each look is created before the knob that uses it, and the editor owns the look.
            depthLookAndFeel = std::make_unique<CustomLookAndFeel_DepthSlider>();
            depthSlider = createKnob(*floatParam, *depthLookAndFeel);
        }
        if (floatParam != nullptr && floatParam->getParameterID() == tolvarine::params::ratio.id)
        {
            ratioLookAndFeel = std::make_unique<CustomLookAndFeel_SnapSlider>();
            ratioSlider = createKnob(*floatParam, *ratioLookAndFeel);
        }
        auto* boolParam = dynamic_cast<juce::AudioParameterBool*>(param);
        if (boolParam != nullptr && boolParam->getParameterID() == tolvarine::params::enable.id)
            enableButton = createEnableButton(*boolParam);
    }

    // The button stays hidden until the timer finds the update flag set. A click on it reaches
    // buttonClicked.
    addAndMakeVisible(notificationButton);
    notificationLookAndFeel = std::make_unique<CustomLookAndFeel_NoticationBtn>();
    notificationButton.setLookAndFeel(notificationLookAndFeel.get());
    notificationButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    notificationButton.setToggleState(true, juce::dontSendNotification);
    notificationButton.addListener(this);
    notificationButton.setVisible(false);
    // The look draws the disc itself, but the framework paints an image
    // button only while it has a valid image: give it the lamp.
    const auto lamp = juce::ImageCache::getFromMemory(temp3, temp3Size);
    notificationButton.setImages(false, false, false, lamp, 1.0f, juce::Colours::transparentBlack, lamp, 1.0f,
                                 juce::Colours::transparentBlack, lamp, 1.0f, juce::Colours::transparentBlack, 0.0f);

    // buttonClicked recognises this button by its address before any name lookup, so its name
    // never has to match a parameter.
    logoButton.setName("logo");
    addAndMakeVisible(logoButton);
    logoButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    logoButton.addListener(this);

    // setSize lays out the controls, so they must already exist at this point. The update check
    // gets the shared flag, which the timer and the dialogs read later.
    setSize(width, height);
    startTimer(50);
    tolvarine::startUpdateCheck(newVersionAvailable);
}

TolvarineAudioProcessorEditor::~TolvarineAudioProcessorEditor()
{
    // Every look is detached before any control or look is destroyed.
    enableButton->setLookAndFeel(nullptr);
    depthSlider->setLookAndFeel(nullptr);
    ratioSlider->setLookAndFeel(nullptr);
    notificationButton.setLookAndFeel(nullptr);

    // Members are destroyed in reverse order of declaration, which would destroy each look before
    // its control. Resetting the controls here ends their lifetime first.
    enableButton.reset();
    depthSlider.reset();
    ratioSlider.reset();
}

// The knob's name is the parameter's name (up to 100 characters), and getParameterForSlider looks
// it up by that name. A 400-pixel drag sweeps the full 0 to 1 range. A double-click returns the
// knob to 0.5.
std::unique_ptr<juce::Slider> TolvarineAudioProcessorEditor::createKnob(juce::AudioParameterFloat& param,
                                                                        juce::LookAndFeel& look)
{
    auto knob = std::make_unique<juce::Slider>();
    knob->setName(param.getName(100));
    addAndMakeVisible(*knob);
    knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob->addListener(this);
    knob->setRange(0.0, 1.0, 0.001);
    knob->setMouseDragSensitivity(400);
    knob->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob->setDoubleClickReturnValue(true, 0.5);
    knob->setSliderSnapsToMousePosition(false);
    knob->setLookAndFeel(&look);
    return knob;
}

// The button starts on until the first timer tick copies the parameter's state into it. Its name
// links it to the parameter in buttonClicked.
std::unique_ptr<juce::ToggleButton> TolvarineAudioProcessorEditor::createEnableButton(juce::AudioParameterBool& param)
{
    auto button = std::make_unique<juce::ToggleButton>();
    button->setName(param.getName(100));
    addAndMakeVisible(*button);
    button->setToggleState(true, juce::dontSendNotification);
    button->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    button->addListener(this);
    enableLookAndFeel = std::make_unique<CustomLookAndFeel_BypassBtn>();
    button->setLookAndFeel(enableLookAndFeel.get());
    return button;
}

//==============================================================================
void TolvarineAudioProcessorEditor::resized()
{
    // The positions are fixed because the editor is sized only once.
    enableButton->setBounds(kEnableBounds);
    logoButton.setBounds(kLogoBounds);
    depthSlider->setBounds(kDepthBounds);
    ratioSlider->setBounds(kRatioBounds);
    notificationButton.setBounds(kNotificationBounds);
}

// The value is truncated toward zero: 0.456 gives 45.6, then "45 %".
juce::String TolvarineAudioProcessorEditor::readoutText(double knobValue)
{
    return juce::String(static_cast<int>(knobValue * 100)) + " %";
}

void TolvarineAudioProcessorEditor::paint(juce::Graphics& g)
{
    // The dark grey fill shows only where the background image does not cover the panel.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.fillAll(juce::Colours::darkgrey);
    g.setOpacity(1.0f);

    // Unscaled at scale 1; from the 2x images where the screen has more pixels (PanelImage.h).
    tolvarine::drawPanelImage(g, kBackground, {0, 0});
    // The lamp follows the button's toggle state, which the timer copies from the parameter.
    if (enableButton->getToggleState())
        tolvarine::drawPanelImage(g, kLamp, kEnableBounds.getPosition());

    // The font is saved and restored so that the 20-point height does not carry over into later
    // painting.
    const auto savedFont = g.getCurrentFont();
    const auto drawReadout = [&g](double value, juce::Rectangle<float> area) {
        g.setFont(g.getCurrentFont().withHeight(20.0f));
        g.setColour(juce::Colours::black);
        g.drawText(readoutText(value), area, juce::Justification::centredRight, true);
    };
    drawReadout(depthSlider->getValue(), kDepthReadout);
    drawReadout(ratioSlider->getValue(), kRatioReadout);
    g.setFont(savedFont);
}

//==============================================================================
void TolvarineAudioProcessorEditor::timerCallback()
{
    // With dontSendNotification the listeners are not called, so copying a value never writes it
    // back to the host.
    enableButton->setToggleState(audioProcessor.enableParam->get(), juce::dontSendNotification);
    depthSlider->setValue(audioProcessor.depthParam->get(), juce::dontSendNotification);
    ratioSlider->setValue(audioProcessor.ratioParam->get(), juce::dontSendNotification);

    // While the window is hidden, the notification's visibility and the repaint wait. Each repaint
    // redraws the readouts and the lamp from the values just copied.
    if (isShowing())
    {
        notificationButton.setVisible(newVersionAvailable->load());
        repaint();
    }
}

// The first parameter whose name matches wins. The result is null if no name matches or if the
// match is not a float parameter.
juce::AudioParameterFloat* TolvarineAudioProcessorEditor::getParameterForSlider(juce::Slider* slider)
{
    for (auto* param : audioProcessor.getParameters())
        if (param->getName(100) == slider->getName())
            return dynamic_cast<juce::AudioParameterFloat*>(param);
    return nullptr;
}

// Together with sliderDragEnded, this brackets a drag as one change gesture for the host.
void TolvarineAudioProcessorEditor::sliderDragStarted(juce::Slider* slider)
{
    if (auto* param = getParameterForSlider(slider))
        param->beginChangeGesture();
}

void TolvarineAudioProcessorEditor::sliderDragEnded(juce::Slider* slider)
{
    if (auto* param = getParameterForSlider(slider))
        param->endChangeGesture();
}

void TolvarineAudioProcessorEditor::sliderValueChanged(juce::Slider* slider)
{
    auto* param = getParameterForSlider(slider);
    if (param == nullptr)
        return;

    // Only a real change is written: right after a timer tick the knob holds
    // the parameter's own value, and the host must not hear it again.
    if (slider == depthSlider.get() || slider == ratioSlider.get())
    {
        const auto value = static_cast<float>(slider->getValue());
        if (!juce::approximatelyEqual(value, param->get()))
            *param = value;
    }
}

// The logo and notification buttons are compared by address first; only after that are the other
// buttons matched to a parameter by name.
void TolvarineAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton || button == &notificationButton)
    {
        showAboutDialog();
        return;
    }

    for (auto* param : audioProcessor.getParameters())
    {
        if (param->getName(100) != button->getName())
            continue;

        // The first parameter with the button's name decides the outcome: if that parameter is not
        // a bool, or the button is not the enable button, nothing is written.
        auto* enable = dynamic_cast<juce::AudioParameterBool*>(param);
        if (enable == nullptr || button != enableButton.get())
            return;

        // The toggle button has already flipped: this is the state the user chose.
        const bool on = button->getToggleState();
        // The gesture is opened even when the state already matches, but the parameter is written
        // only if it differs.
        enable->beginChangeGesture();
        if (enable->get() != on)
            *enable = on;
        enable->endChangeGesture();
        return;
    }
}

//==============================================================================
// The dialogs run asynchronously; the host may close the window while one is
// open, so their callbacks reach the editor only through a safe pointer, and
// only act on the very window they were attached to.

void TolvarineAudioProcessorEditor::showAboutDialog()
{
    // The language is read at click time, so a change made while the window is open takes effect
    // on the next click.
    const bool japanese = tolvarine::isJapanese(tolvarine::preferredLanguage());
    auto about = tolvarine::aboutTexts(japanese);

    // The about texts move into the update dialog, which shows them if the user declines.
    if (newVersionAvailable->load())
        showUpdateDialog(tolvarine::updateTexts(japanese), std::move(about));
    else
        showAboutBox(about);
}

void TolvarineAudioProcessorEditor::showAboutBox(const tolvarine::AboutTexts& about)
{
    // Assigning a new window destroys any earlier about window. The earlier window's pending
    // callback then fails the address check below and does nothing.
    aboutDialog = std::make_unique<juce::AlertWindow>(about.title, about.text, juce::MessageBoxIconType::NoIcon);
    aboutDialog->addButton("  OK  ", 1);

    auto* dialog = aboutDialog.get();
    // false means the window is not deleted when dismissed, because aboutDialog owns it.
    dialog->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [editor = SafePointer<TolvarineAudioProcessorEditor>(this), dialog](int result) {
                                    if (editor == nullptr || editor->aboutDialog.get() != dialog)
                                        return;
                                    dialog->exitModalState(result);
                                    dialog->setVisible(false);
                                }),
                            false);
    dialog->grabKeyboardFocus();
}

void TolvarineAudioProcessorEditor::showUpdateDialog(const tolvarine::UpdateTexts& update, tolvarine::AboutTexts about)
{
    // A new window replaces any earlier update window in the same way as the about box.
    updateDialog =
        std::make_unique<juce::AlertWindow>(update.title, update.message, juce::MessageBoxIconType::WarningIcon);
    updateDialog->addButton(update.yes, 1);
    updateDialog->addButton(update.no, 2);

    auto* dialog = updateDialog.get();
    dialog->enterModalState(
        true,
        juce::ModalCallbackFunction::create(
            [editor = SafePointer<TolvarineAudioProcessorEditor>(this), dialog, about = std::move(about)](int result) {
                if (editor == nullptr || editor->updateDialog.get() != dialog)
                    return;
                dialog->exitModalState(result);
                dialog->setVisible(false);
                // 1 is the return value given to the yes button.
                if (result == 1)
                    tolvarine::openInBrowser(tolvarine::websiteAddress());
                else
                    editor->showAboutBox(about); // "No, check later" or Escape
            }),
        false);
    dialog->grabKeyboardFocus();
}
