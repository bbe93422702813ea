#pragma once

// A window's pixels as the X server shows them, child windows included: a hosted plug-in's
// editor lives in a window of its own inside its host's window. Include after the framework's
// headers (Xlib's macros clash with some of its names).
#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace tolvarine
{
// The pixels of `area` (in the window's own coordinates), as far as it lies on the screen (the
// server cannot read beyond it); an invalid image if nothing could be read.
inline juce::Image grabWindow(::Window window, juce::Rectangle<int> area)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};

    juce::Image image;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0)
    {
        ::Window child = 0;
        int left = 0, top = 0;
        XTranslateCoordinates(display, window, attributes.root, 0, 0, &left, &top, &child);
        const juce::Rectangle<int> screen(-left, -top, DisplayWidth(display, DefaultScreen(display)),
                                          DisplayHeight(display, DefaultScreen(display)));
        area = area.getIntersection(screen);
    }

    XImage* pixels = area.isEmpty() ? nullptr
                                    : XGetImage(display, window, area.getX(), area.getY(), (unsigned)area.getWidth(),
                                                (unsigned)area.getHeight(), AllPlanes, ZPixmap);
    if (pixels != nullptr)
    {
        image = juce::Image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
        for (int row = 0; row < area.getHeight(); ++row)
            for (int column = 0; column < area.getWidth(); ++column)
            {
                const auto p = XGetPixel(pixels, column, row);
                out.setPixelColour(column, row,
                                   juce::Colour((juce::uint8)((p >> 16) & 0xff), (juce::uint8)((p >> 8) & 0xff),
                                                (juce::uint8)(p & 0xff)));
            }
        XDestroyImage(pixels);
    }
    XCloseDisplay(display);
    return image;
}
} // namespace tolvarine
