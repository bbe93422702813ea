/*
 * Draws the --plot picture in two stages. While the audio renders, PlotData::add folds each frame
 * into one of a fixed number of columns by its position in the whole length. drawPlot then turns
 * those columns into a title line and three stacked panels (input waveform, gain change, output
 * waveform) that share one time axis. A Column keeps only the minimum, maximum and summed square
 * of each signal, so memory stays at one Column per pixel however long the audio is. The total
 * length must be known when PlotData is built.
 */
#include "Plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvarine::render
{
namespace
{
// Layout, in pixels.
constexpr int marginLeft = 84;
constexpr int marginRight = 24;
constexpr int titleHeight = 48;
constexpr int waveHeight = 270;
constexpr int gainHeight = 150;
constexpr int panelGap = 34;

// Below the last panel there must be room for the time labels and the axis name.
static_assert(titleHeight + 3 * panelGap + 2 * waveHeight + gainHeight + 44 <= plotHeight);

const juce::Colour background{0xff15171c};
const juce::Colour panelColour{0xff1d2027};
const juce::Colour gridColour{0xff2f343e};
const juce::Colour textColour{0xffd8dbe2};
const juce::Colour dimText{0xff8a909c};
const juce::Colour inputColour{0xff5aa9e6};
const juce::Colour outputColour{0xfff4a259};
const juce::Colour boostColour{0xff7bd389};
const juce::Colour cutColour{0xffe5636b};

// Below this mean-square level (about -70 dBFS) a column's gain change is not drawn.
constexpr double quietEnergy = 1.0e-7;

juce::Font font(float height, bool bold = false)
{
    return juce::Font(juce::FontOptions(height, bold ? juce::Font::bold : juce::Font::plain));
}

double niceTimeStep(double seconds)
{
    static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
    for (double s : steps)
        if (seconds / s <= 12.0)
            return s;
    return 7200.0;
}

// From a minute on, with whole-second steps, the label shows minutes and zero-padded seconds (t =
// 90, step 30 gives "1:30"). Otherwise it shows seconds with as many decimals as the step needs (t
// = 0.25, step 0.05 gives "0.25 s").
juce::String timeLabel(double t, double step)
{
    if (t >= 60.0 && step >= 1.0)
    {
        const int total = static_cast<int>(std::lround(t));
        return juce::String(total / 60) + ":" + juce::String(total % 60).paddedLeft('0', 2);
    }
    const int decimals = step >= 1.0 ? 0 : (step >= 0.1 ? 1 : 2);
    return juce::String(t, decimals) + " s";
}

void fillPanel(juce::Graphics& g, juce::Rectangle<int> area, const std::vector<int>& ticks)
{
    g.setColour(panelColour);
    g.fillRect(area);
    g.setColour(gridColour);
    for (int x : ticks)
        g.drawVerticalLine(x, static_cast<float>(area.getY()), static_cast<float>(area.getBottom()));
}

void drawWave(juce::Graphics& g, juce::Rectangle<int> area, const std::vector<int>& ticks, const PlotData& data,
              bool output, juce::Colour colour, const juce::String& title)
{
    fillPanel(g, area, ticks);

    const float top = static_cast<float>(area.getY());
    const float h = static_cast<float>(area.getHeight());
    // +1 maps to the panel's top row, -1 to its bottom and 0 to the middle; values past full scale
    // are clamped to the edges.
    const auto yFor = [&](float v) { return top + (1.0f - (std::clamp(v, -1.0f, 1.0f) + 1.0f) * 0.5f) * h; };

    g.setColour(gridColour);
    for (float v : {-0.5f, 0.0f, 0.5f})
        g.drawHorizontalLine(juce::roundToInt(yFor(v)), static_cast<float>(area.getX()),
                             static_cast<float>(area.getRight()));

    g.setColour(dimText);
    g.setFont(font(12.0f));
    for (float v : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f})
    {
        const int y = juce::roundToInt(yFor(v));
        g.drawText(juce::String(v, 1), area.getX() - 48, y - 8, 42, 16, juce::Justification::centredRight);
    }

    const auto& cols = data.columns();
    // Column i is drawn at x = area.x + i, one per pixel. Columns that received no samples, as
    // happens when there are fewer samples than columns, stay blank.
    for (size_t i = 0; i < cols.size(); ++i)
    {
        const auto& c = cols[i];
        if (c.samples == 0)
            continue;
        const float lo = output ? c.outMin : c.inMin;
        const float hi = output ? c.outMax : c.inMax;
        const double energy = output ? c.outEnergy : c.inEnergy;
        // add already divided each square by the channel count, so this is the RMS over every
        // channel and frame of the column.
        const float rms = static_cast<float>(std::sqrt(energy / static_cast<double>(c.samples)));
        const float x = static_cast<float>(area.getX()) + static_cast<float>(i);

        // The faint line spans the peak range and the solid one spans plus and minus the RMS. The
        // std::max keeps each line at least one pixel long where its ends meet.
        g.setColour(colour.withAlpha(0.55f));
        g.drawVerticalLine(static_cast<int>(x), yFor(hi), std::max(yFor(lo), yFor(hi) + 1.0f));
        g.setColour(colour);
        g.drawVerticalLine(static_cast<int>(x), yFor(rms), std::max(yFor(-rms), yFor(rms) + 1.0f));
    }

    if (data.totalSamples() == 0)
    {
        g.setColour(dimText);
        g.setFont(font(16.0f));
        g.drawText("(no audio)", area, juce::Justification::centred);
    }

    g.setColour(textColour);
    g.setFont(font(15.0f, true));
    g.drawText(title, area.getX(), area.getY() - 24, area.getWidth(), 20, juce::Justification::centredLeft);
}

void drawGain(juce::Graphics& g, juce::Rectangle<int> area, const std::vector<int>& ticks, const PlotData& data)
{
    fillPanel(g, area, ticks);

    // The scale is the largest change rounded up to a multiple of 3 dB, kept between 3 and 48; a
    // largest change of 4.2 dB gives ±6 dB. A column with silent output yields -infinity, which
    // pushes the range to the 48 dB cap and clamps its bar to the bottom edge.
    double largest = 0.0;
    for (const auto& c : data.columns())
        if (const auto db = PlotData::gainChangeDb(c))
            largest = std::max(largest, std::abs(*db));
    const double range = std::clamp(std::ceil(largest / 3.0) * 3.0, 3.0, 48.0);

    const float top = static_cast<float>(area.getY());
    const float h = static_cast<float>(area.getHeight());
    const auto yFor = [&](double db) {
        return top + static_cast<float>((1.0 - (std::clamp(db, -range, range) + range) / (2.0 * range)) * h);
    };

    g.setColour(gridColour);
    for (double v : {-range / 2, 0.0, range / 2})
        g.drawHorizontalLine(juce::roundToInt(yFor(v)), static_cast<float>(area.getX()),
                             static_cast<float>(area.getRight()));

    g.setColour(dimText);
    g.setFont(font(12.0f));
    for (double v : {-range, 0.0, range})
    {
        const int y = juce::roundToInt(yFor(v));
        const auto text = (v > 0 ? "+" : "") + juce::String(v, 0) + " dB";
        g.drawText(text, area.getX() - 70, y - 8, 64, 16, juce::Justification::centredRight);
    }

    const float zero = yFor(0.0);
    const auto& cols = data.columns();
    for (size_t i = 0; i < cols.size(); ++i)
    {
        const auto db = PlotData::gainChangeDb(cols[i]);
        if (!db)
            continue;
        const float y = yFor(*db);
        const int x = area.getX() + static_cast<int>(i);
        g.setColour(*db >= 0.0 ? boostColour : cutColour);
        // The bar runs from the zero line to the column's value, at least one pixel tall. It is
        // green for a boost or no change and red for a cut.
        g.drawVerticalLine(x, std::min(y, zero), std::max(std::max(y, zero), std::min(y, zero) + 1.0f));
    }

    g.setColour(textColour);
    g.setFont(font(15.0f, true));
    g.drawText("Gain change (output RMS / input RMS)", area.getX(), area.getY() - 24, area.getWidth(), 20,
               juce::Justification::centredLeft);
}
} // namespace

// A negative length counts as zero, and at least one column is kept so add always has a last
// column to fall back on.
PlotData::PlotData(juce::int64 totalSamples, int columns)
    : total(std::max<juce::int64>(0, totalSamples)), cols(static_cast<size_t>(std::max(1, columns)))
{
}

void PlotData::add(const float* const* input, const float* const* output, int channels, int numSamples)
{
    // With a zero length there is nothing to map positions onto, and the index below would divide
    // by zero.
    if (total == 0)
        return;
    const auto n = static_cast<juce::int64>(cols.size());
    for (int i = 0; i < numSamples; ++i, ++position)
    {
        // A frame goes to column position·n/total, clamped so frames past the announced length
        // land in the last column. With 2984 samples and 1492 columns, positions 4 and 5 both go
        // to column 2.
        const auto index = static_cast<size_t>(std::min(n - 1, (position * n) / total));
        auto& c = cols[index];
        for (int ch = 0; ch < channels; ++ch)
        {
            const float a = input[ch][i];
            const float b = output[ch][i];
            // The first value a column sees replaces the zero defaults, so an all-positive column
            // does not report a minimum of 0.
            if (c.samples == 0 && ch == 0)
            {
                c.inMin = c.inMax = a;
                c.outMin = c.outMax = b;
            }
            c.inMin = std::min(c.inMin, a);
            c.inMax = std::max(c.inMax, a);
            c.outMin = std::min(c.outMin, b);
            c.outMax = std::max(c.outMax, b);
            c.inEnergy += static_cast<double>(a) * a / channels;
            c.outEnergy += static_cast<double>(b) * b / channels;
        }
        // samples counts frames, not individual channel values.
        ++c.samples;
    }
}

// Both energies cover the same frames, so their ratio is the ratio of mean squares, and 10·log10
// of it is the RMS ratio in dB. For example, output energy a quarter of the input gives about
// -6.02 dB. The quiet check also keeps a zero input energy out of the division, and a silent
// output returns -infinity instead of taking the log of zero.
std::optional<double> PlotData::gainChangeDb(const Column& c)
{
    if (c.samples == 0 || c.inEnergy / static_cast<double>(c.samples) < quietEnergy)
        return std::nullopt;
    if (c.outEnergy <= 0.0)
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(c.outEnergy / c.inEnergy);
}

// 1600 − 84 − 24 = 1492 columns, which is each panel's width in pixels.
int plotColumns() { return plotWidth - marginLeft - marginRight; }

juce::Image drawPlot(const PlotData& data, double sampleRate, const PlotLabels& labels)
{
    juce::Image image(juce::Image::RGB, plotWidth, plotHeight, true);
    juce::Graphics g(image);
    g.fillAll(background);

    g.setColour(textColour);
    g.setFont(font(20.0f, true));
    g.drawText("Tolvarine", marginLeft, 10, 200, 28, juce::Justification::centredLeft);
    g.setColour(dimText);
    g.setFont(font(15.0f));
    g.drawText(labels.settings, marginLeft + 130, 10, plotWidth - marginLeft - marginRight - 130, 28,
               juce::Justification::centredLeft);

    const int width = plotColumns();
    // The panels stack from y = 82: input 82–352, gain 386–536, output 570–840. Tick labels and
    // the axis name follow at 846 and 864, within the 900-pixel height.
    int y = titleHeight + panelGap;
    const juce::Rectangle<int> inputArea(marginLeft, y, width, waveHeight);
    y += waveHeight + panelGap;
    const juce::Rectangle<int> gainArea(marginLeft, y, width, gainHeight);
    y += gainHeight + panelGap;
    const juce::Rectangle<int> outputArea(marginLeft, y, width, waveHeight);

    // The time axis, shared by all three panels.
    const double seconds = sampleRate > 0.0 ? static_cast<double>(data.totalSamples()) / sampleRate : 0.0;
    std::vector<int> ticks;
    juce::StringArray tickLabels;
    if (seconds > 0.0)
    {
        const double step = niceTimeStep(seconds);
        for (int k = 0;; ++k)
        {
            const double t = k * step;
            // The small tolerance keeps the final tick when the length is an exact multiple of the
            // step but k·step rounds slightly above it.
            if (t > seconds + 1e-9)
                break;
            // Time maps onto columns 0 to width−1, so a tick at the full length sits on the last
            // column, not one past it.
            ticks.push_back(marginLeft + juce::roundToInt(t / seconds * (width - 1)));
            tickLabels.add(timeLabel(t, step));
        }
    }

    drawWave(g, inputArea, ticks, data, false, inputColour, "Input: " + labels.input);
    drawGain(g, gainArea, ticks, data);
    drawWave(g, outputArea, ticks, data, true, outputColour, "Output: " + labels.output);

    g.setColour(dimText);
    g.setFont(font(12.0f));
    for (size_t k = 0; k < ticks.size(); ++k)
        g.drawText(tickLabels[static_cast<int>(k)], ticks[k] - 40, outputArea.getBottom() + 6, 80, 16,
                   juce::Justification::centred);
    g.setColour(dimText);
    g.drawText("time", marginLeft, outputArea.getBottom() + 24, width, 16, juce::Justification::centred);

    return image;
}
} // namespace tolvarine::render
