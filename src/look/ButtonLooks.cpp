/*
 * Draws two of the panel's buttons: the Enable button's tick box paints nothing, and the
 * notification button ignores its image and paints a fixed red disc with a white exclamation mark.
 */
#include "ButtonLooks.h"

void CustomLookAndFeel_BypassBtn::drawTickBox(juce::Graphics&, juce::Component&, float, float, float, float, bool, bool,
                                              bool, bool)
{
}

void CustomLookAndFeel_NoticationBtn::drawImageButton(juce::Graphics& g, juce::Image*, int, int, int, int,
                                                      const juce::Colour&, float, juce::ImageButton&)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);

    juce::Path disc;
    disc.addEllipse(0.0f, 0.0f, 24.0f, 24.0f);
    g.setColour(juce::Colours::red);
    g.fillPath(disc);

    juce::Path mark;
    // Bar and dot both span x 10 to 14, centred on the 24-wide disc's middle at 12.
    mark.addRectangle(10.0f, 4.0f, 4.0f, 10.0f); // bar
    mark.addRectangle(10.0f, 17.0f, 4.0f, 4.0f); // dot
    g.setColour(juce::Colours::white);
    g.fillPath(mark);
}
