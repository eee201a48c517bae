// Times what loading a file costs the player: opening its reader and building the
// whole waveform in the program's own overview, on the thumbnail cache's thread.
// Prints one JSON object per file: seconds, and resident memory before and after.
//   lumetra_load_bench FILE...
// With --spectrogram, times the overview's spectrogram of each file instead, alone, for
// one channel and for both (the most work: a transform each).
//   lumetra_load_bench --spectrogram FILE...
#include "formats/PlayerFormats.h"
#include "player/AudioPlayerComponent.h"
#include "player/FileOpener.h"

#include <thread>

#include <iostream>

namespace
{
double residentMegabytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
    return 0.0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioDeviceManager devices; // never opened: the overview only keeps a reference
    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);

    if (argc > 1 && juce::String (argv[1]) == "--spectrogram")
    {
        for (int i = 2; i < argc; ++i)
        {
            const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
            for (auto [channel, name] : { std::pair { FileSpectrogram::Channel::left, "left" }, std::pair { FileSpectrogram::Channel::both, "both" } })
            {
                const double before = residentMegabytes();
                const auto start = juce::Time::getMillisecondCounterHiRes();
                double peak = before;
                FileSpectrogram spectrogram;
                // The overview's size at a desktop scale of 2, as the panel computes it.
                spectrogram.start ([url = juce::URL (file)]
                                   { return FileOpener::openForReadingThrough (url); },
                                   channel, 735 * AudioThumbnailComponent::spectrogramCellsPerPixel,
                                   170 * AudioThumbnailComponent::spectrogramCellsPerPixel);
                while (! spectrogram.isFinished())
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                    peak = std::max (peak, residentMegabytes());
                }
                const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
                std::cout << "{\"spectrogram\": \"" << file.getFileName() << "\", \"channel\": \"" << name
                          << "\", \"seconds\": " << seconds << ", \"columns\": " << spectrogram.getColumnsDone()
                          << ", \"rssBeforeMB\": " << before << ", \"rssPeakMB\": " << peak << "}" << std::endl;
            }
        }
        return 0;
    }

    for (int i = 1; i < argc; ++i)
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        const double before = residentMegabytes();
        const auto start = juce::Time::getMillisecondCounterHiRes();

        // Opened as the panel opens a chosen file: a reader to play, one for the overview.
        auto opened = FileOpener::openNow (juce::URL (file));
        const bool reader = opened != nullptr;
        AudioThumbnailComponent overview (devices, formats);
        if (opened != nullptr)
            overview.showFile (juce::URL (file), std::move (opened->overviewReader), opened->size, opened->modified);
        auto& thumbnail = overview.thumbnail;

        while (! thumbnail.isFullyLoaded())
            juce::Thread::sleep (1);

        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const double after = residentMegabytes();

        std::cout << "{\"file\": \"" << file.getFileName() << "\", \"seconds\": " << seconds
                  << ", \"audioSeconds\": " << thumbnail.getTotalLength() << ", \"reader\": " << (reader ? "true" : "false")
                  << ", \"rssBeforeMB\": " << before << ", \"rssAfterMB\": " << after << "}" << std::endl;
    }

    return 0;
}
