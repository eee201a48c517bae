#pragma once

#include "SpectrogramColours.h"
#include "SpectrumComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** The spectrogram of a whole file: its time across `columns`, its frequencies up
    `rows` on both of the spectrum's axes (linear 0-20 kHz, logarithmic 20 Hz-20 kHz),
    each cell a level from -120 to 0 dBFS.

    Computed from the file, not from the chain, on a thread of its own that opens its own
    reader: the message thread never waits on the file, not even to stop it. Each column
    is the power mean of every transform whose centre falls in it; a file shorter than
    the columns in transforms gets one transform a column, centred on it, the windows
    overlapping. Columns fill in from left to right as they are computed.

    Message thread, except where said.
*/
class FileSpectrogram
{
public:
    using Channel = SpectrumComponent::Options::Channel;
    using OpenReader = std::function<std::unique_ptr<juce::AudioFormatReader>()>;

    // 5.4 Hz a bin at 44.1 kHz: a 50 Hz hum is a line of its own on the logarithmic
    // axis, a cut-off a sharp edge.
    static constexpr int transformOrder = 13;
    static constexpr int transformSize = 1 << transformOrder;
    static constexpr double floorDb = SpectrogramColours::floorDb;
    // Beyond this many a column (a file of over an hour and a half at 44.1 kHz), the
    // transforms are spread over it: the work stays bounded whatever the length.
    static constexpr int maxTransformsPerColumn = 64;

    FileSpectrogram() = default;
    /** Abandons the computation and gives its thread, and any abandoned before, up to
        finishWaitMs to end. */
    ~FileSpectrogram();
    static constexpr int finishWaitMs = 250;

    /** How many computing threads run, abandoned ones included: any thread. */
    static int getThreadsRunning() noexcept { return threadsRunning().load(); }

    /** Starts computing what `open` opens (called on the computing thread) for `channel`,
        in columns x rows. Whatever was being computed is abandoned. */
    void start (OpenReader open, Channel channel, int columns, int rows);

    /** Abandons the computation, if any: nothing shows. */
    void clear();

    bool isStarted() const noexcept { return job != nullptr; }
    Channel getChannel() const noexcept { return channel; }
    int getColumns() const noexcept;
    int getRows() const noexcept;

    /** How many columns, from the left, are complete: any thread. */
    int getColumnsDone() const noexcept;

    /** True once the computation has ended, complete or because the file could not be read. */
    bool isFinished() const noexcept;

    /** A complete column's cell (row 0 at the bottom) as 0 (-120 dBFS or less) to 255 (0 dBFS). */
    uint8_t levelAt (int column, int row, bool logarithmic) const noexcept;

    /** The dBFS a cell's level stands for. */
    static double decibelsOf (uint8_t level) noexcept { return SpectrogramColours::decibelsOf (level); }
    static juce::Colour colourOf (uint8_t level) noexcept { return SpectrogramColours::of (level); }

    /** The frequency at the centre of a row (row 0 at the bottom) of `rows` on an axis. */
    static double frequencyOfRow (double row, int rows, bool logarithmic) noexcept;

private:
    struct Job;
    static void compute (Job& job, const OpenReader& open);
    static std::atomic<int>& threadsRunning() noexcept;

    std::shared_ptr<Job> job;
    Channel channel = Channel::left;

    JUCE_DECLARE_NON_COPYABLE (FileSpectrogram)
};
