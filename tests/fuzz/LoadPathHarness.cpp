/*
 * Turns a block of bytes into a reader and, if a format accepts it, drives that one reader through
 * three passes in turn: block reads, thumbnail building and playback through the hub. The passes
 * borrow the reader and never own it, so it stays alive until the last one returns. Rejected bytes
 * end the run early with false. The first two passes stop at a frame cap and the third at a fixed
 * number of blocks, whatever length the header declares.
 */
#include "LoadPathHarness.h"

#include "dsp/DSPAudioBlocks.h"
#include "formats/PlayerFormats.h"
#include "player/AudioPlayerComponent.h"

namespace lumetra::test
{
namespace
{
    // Bounds one input's work: a bogus header may declare hours of audio.
    constexpr juce::int64 maxFramesToRead = 1 << 16;
    constexpr int blockSize = 512;

    void readEverySample (juce::AudioFormatReader& reader)
    {
        // As the transport reads: two channels through a reader source.
        juce::AudioFormatReaderSource source (&reader, false);
        // A header may give a rate of zero or less, so 44100 stands in for it here.
        source.prepareToPlay (blockSize, reader.sampleRate > 0 ? reader.sampleRate : 44100.0);
        juce::AudioBuffer<float> block (2, blockSize);
        const auto frames = juce::jmin (source.getTotalLength(), maxFramesToRead);

        // At the cap this is 65536 / 512 = 128 blocks; a length of zero or less reads nothing.
        for (juce::int64 done = 0; done < frames; done += blockSize)
            source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));

        source.releaseResources();
    }

    void buildThumbnail (juce::AudioFormatManager& formats, juce::AudioFormatReader& reader)
    {
        juce::AudioThumbnailCache cache (1);
        juce::AudioThumbnail thumbnail (128, formats, cache);
        const int channels = (int) reader.numChannels;
        const auto frames = juce::jmin (reader.lengthInSamples, maxFramesToRead);
        thumbnail.reset (channels, reader.sampleRate, frames);

        juce::AudioBuffer<float> block (channels, 4096);
        for (juce::int64 start = 0; start < frames; start += block.getNumSamples())
        {
            // The last chunk is cut to what remains: 5000 frames go as 4096, then 904.
            const int n = (int) juce::jmin ((juce::int64) block.getNumSamples(), frames - start);
            reader.read (&block, 0, n, start, true, true);
            thumbnail.addBlock (start, block, 0, n);
        }
    }

    void pullThroughTheHub (juce::AudioFormatReader& reader)
    {
        juce::AudioFormatReaderSource source (&reader, false);
        juce::AudioTransportSource transport;
        transport.setSource (&source, 0, nullptr, reader.sampleRate);

        {
            // The hub keeps a pointer to the transport, so this inner scope destroys it before the
            // transport lets go of its source.
            DSPAudioBlocks hub (&transport);
            hub.prepareToPlay (blockSize, 44100.0);
            transport.start();
            juce::AudioBuffer<float> block (2, blockSize);

            for (int i = 0; i < 8; ++i)
                hub.getNextAudioBlock (juce::AudioSourceChannelInfo (block));

            hub.releaseResources();
        }

        transport.setSource (nullptr);
    }
} // namespace

bool exerciseLoadPath (juce::AudioFormatManager& formats, const void* data, std::size_t size)
{
    // False means the stream reads the caller's bytes in place, so they must outlive the reader.
    auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    auto reader = PlayerFormats::createReaderFor (formats, std::move (stream));

    if (reader == nullptr)
        return false;

    readEverySample (*reader);
    buildThumbnail (formats, *reader);
    pullThroughTheHub (*reader);
    return true;
}
} // namespace lumetra::test
