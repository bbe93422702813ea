#pragma once

// The --plot picture: the input and output waveforms one above the other, with the gain change
// between them, drawn with the framework's graphics classes.
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace tolvarine::render
{
// Collects, column by column, what the picture needs while the audio streams through:
// the peak envelope of each signal and the energy that gives the gain change.
class PlotData
{
public:
    PlotData(juce::int64 totalSamples, int columns);

    // Adds one block of input and the matching output, all channels together.
    void add(const float* const* input, const float* const* output, int channels, int numSamples);

    struct Column
    {
        float inMin = 0, inMax = 0, outMin = 0, outMax = 0;
        double inEnergy = 0, outEnergy = 0;
        juce::int64 samples = 0;
    };

    [[nodiscard]] const std::vector<Column>& columns() const noexcept { return cols; }
    [[nodiscard]] juce::int64 totalSamples() const noexcept { return total; }

    // The gain change of a column in dB, or nothing where the input is too quiet to tell.
    [[nodiscard]] static std::optional<double> gainChangeDb(const Column& c);

private:
    juce::int64 total;
    juce::int64 position = 0;
    std::vector<Column> cols;
};

struct PlotLabels
{
    juce::String input;    // e.g. the input file's name
    juce::String output;   // e.g. the output file's name
    juce::String settings; // e.g. "Enable on, Depth 0.30, Snap 0.60"
};

inline constexpr int plotWidth = 1600;
inline constexpr int plotHeight = 900;

// The number of columns the picture draws (one per pixel of the plotting area).
[[nodiscard]] int plotColumns();

[[nodiscard]] juce::Image drawPlot(const PlotData& data, double sampleRate, const PlotLabels& labels);
} // namespace tolvarine::render
