#include "Mpg123AudioFormatReader.h"

#include "InputStreamIO.h"
#include "SeekByDecoding.h"
#include "TrackTags.h"

#include <mpg123.h>

#include <climits>
#include <cstdio>
#include <mutex>

namespace
{
// libmpg123 pulls its bytes through these: the handle carries the JUCE stream.
ssize_t readFromStream (void* stream, void* buffer, size_t bytes)
{
    return (ssize_t) InputStreamIO::read (*static_cast<juce::InputStream*> (stream), buffer, (juce::uint64) bytes);
}

off_t seekInStream (void* stream, off_t offset, int whence)
{
    return (off_t) InputStreamIO::seek (*static_cast<juce::InputStream*> (stream), (juce::int64) offset, whence);
}

// Output is decoded in slices of this many frames.
constexpr int framesPerSlice = 4096;

// Consecutive frames at another rate that make a stream switch its rate: as many as the
// format's detection wants to call bytes MPEG audio at all.
constexpr int minFramesOfASwitch = 4;
} // namespace

Mpg123AudioFormatReader::Mpg123AudioFormatReader (juce::InputStream* sourceStream, juce::Range<juce::int64> region)
    : juce::AudioFormatReader (sourceStream, "MP3 file"),
      dataRegion (region)
{
    static std::once_flag libraryStarted;
    std::call_once (libraryStarted, []
                    { mpg123_init(); });

    usesFloatingPointData = true;
    bitsPerSample = 32;
    opened = open();
}

Mpg123AudioFormatReader::~Mpg123AudioFormatReader()
{
    // Before the base class deletes the stream the handle reads from.
    if (handle != nullptr)
    {
        mpg123_close (handle);
        mpg123_delete (handle);
    }
}

bool Mpg123AudioFormatReader::open()
{
    if (input == nullptr)
        return false;

    juce::InputStream* mpegData = input;
    if (! dataRegion.isEmpty())
    {
        regionInput = std::make_unique<juce::SubregionStream> (input, dataRegion.getStart(), dataRegion.getLength(), false);
        mpegData = regionInput.get();
    }

    bufferedInput = std::make_unique<juce::BufferedInputStream> (mpegData, 1 << 16, false);
    handle = mpg123_new (nullptr, nullptr);
    if (handle == nullptr)
        return false;

    mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);

    // After a seek, layer III frames take their start from data in earlier frames (the bit
    // reservoir reaches back further in frames at low bitrates and on MPEG-2/2.5): eight
    // frames decoded ahead bring the output to within float rounding of a sequential decode.
    mpg123_param (handle, MPG123_PREFRAMES, 8, 0.0);

    // Float output at whatever rate and channel count the stream starts with.
    const long* rates = nullptr;
    size_t numRates = 0;
    mpg123_rates (&rates, &numRates);
    mpg123_format_none (handle);
    for (size_t i = 0; i < numRates; ++i)
        mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    if (mpg123_replace_reader_handle (handle, readFromStream, seekInStream, nullptr) != MPG123_OK
        || mpg123_open_handle (handle, bufferedInput.get()) != MPG123_OK)
        return false;

    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0
        || (channels != 1 && channels != 2) || encoding != MPG123_ENC_FLOAT_32)
        return false;

    // Later frames that change the channel count are mixed down or doubled into the
    // first frame's, as ffmpeg does, so the reader's shape never changes.
    mpg123_format_none (handle);
    if (mpg123_format (handle, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
        return false;

    const auto declaredLength = mpg123_length (handle);

    if (! scanFrames (rate))
        return false;

    auto length = mpg123_length (handle);
    if (length < 0)
        return false;

    // A file holding fewer frames than its LAME tag declares (cut short, or a miscounted
    // tag) makes libmpg123 give up gapless decoding altogether: the length is then every
    // frame's samples. The encoder's and decoder's delay still lead the audio, and are
    // skipped here as mpg123 and ffmpeg skip them. With more frames than declared (files
    // joined, a tag counting one short) libmpg123 keeps its skip at the start.
    long encoderDelay = -1, decoderDelay = -1;
    double unused = 0.0;
    if (mpg123_getstate (handle, MPG123_ENC_DELAY, &encoderDelay, &unused) == MPG123_OK && encoderDelay >= 0
        && mpg123_getstate (handle, MPG123_DEC_DELAY, &decoderDelay, &unused) == MPG123_OK && decoderDelay >= 0
        && declaredLength >= 0 && length != declaredLength
        && length == (off_t) mpg123_framelength (handle) * mpg123_spf (handle))
    {
        leadIn = juce::jmin ((juce::int64) (encoderDelay + decoderDelay), (juce::int64) length);
        length -= (off_t) leadIn;
    }

    // Files joined end to end: libmpg123 maps positions past the first file's declared end
    // wrongly (a quarter of full scale off after a seek), so they are reached by decoding.
    long joined = 0;
    stitched = mpg123_getstate (handle, MPG123_FRANKENSTEIN, &joined, &unused) == MPG123_OK && joined != 0;

    storeTags();

    sampleRate = (double) rate;
    numChannels = (unsigned int) channels;
    lengthInSamples = (juce::int64) length;
    interleaved.resize ((size_t) (framesPerSlice * channels));
    decodePosition = -1; // the scan left the decoder at the end
    return seekTo (0);
}

void Mpg123AudioFormatReader::storeTags()
{
    // The scan has read the whole stream: ID3v2 at its start and ID3v1 at its end are known.
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if ((mpg123_meta_check (handle) & MPG123_ID3) == 0 || mpg123_id3 (handle, &v1, &v2) != MPG123_OK)
        return;

    // libmpg123 gives ID3v2's texts in UTF-8 whatever their encoding in the file; ID3v1's
    // fields are fixed-width bytes.
    const auto v2Text = [] (const mpg123_string* text)
    { return text != nullptr && text->fill > 0 ? TrackTags::textOf (text->p, text->fill) : juce::String(); };
    const auto pick = [] (juce::String fromV2, const char* v1Field, size_t v1Size)
    { return fromV2.isNotEmpty() || v1Field == nullptr ? fromV2 : TrackTags::textOf (v1Field, v1Size); };

    TrackTags tags;
    tags.title = pick (v2 != nullptr ? v2Text (v2->title) : juce::String(), v1 != nullptr ? v1->title : nullptr, sizeof (v1->title));
    tags.artist = pick (v2 != nullptr ? v2Text (v2->artist) : juce::String(), v1 != nullptr ? v1->artist : nullptr, sizeof (v1->artist));
    tags.album = pick (v2 != nullptr ? v2Text (v2->album) : juce::String(), v1 != nullptr ? v1->album : nullptr, sizeof (v1->album));
    tags.storeIn (metadataValues);
}

bool Mpg123AudioFormatReader::scanFrames (long rate)
{
    // A frame at another rate (files at 44.1 and 48 kHz joined end to end) would leave the
    // rest of the stream without a sound at this reader's fixed rate: libmpg123 gives
    // nothing for it, where mpg123 and ffmpeg follow the change. Such a stream is refused.
    // Reading the headers costs about as much as mpg123_scan (20 ms for five minutes).
    // A stray frame at another rate in junk (trailing garbage, a damaged stretch) only
    // ends the audio there, as decoding does; a switch holds for several frames.
    int framesAtAnotherRate = 0;
    while (framesAtAnotherRate < minFramesOfASwitch)
    {
        const int result = mpg123_framebyframe_next (handle);
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            break; // the end, or data the decoder would stop at too

        mpg123_frameinfo2 frame {};
        if (mpg123_info2 (handle, &frame) != MPG123_OK)
            break;

        framesAtAnotherRate = frame.rate == rate ? 0 : framesAtAnotherRate + 1;
    }

    if (framesAtAnotherRate >= minFramesOfASwitch)
        return false;

    // Walks every frame again for an exact length (the gapless end of a file cut short
    // included) and an index for exact seeks.
    return mpg123_scan (handle) == MPG123_OK;
}

bool Mpg123AudioFormatReader::seekTo (juce::int64 sample)
{
    if (stitched)
        return seekByDecoding (sample);

    const auto reached = mpg123_seek (handle, (off_t) (sample + leadIn), SEEK_SET);
    failed = reached != (off_t) (sample + leadIn);
    decodePosition = failed ? -1 : sample;
    return ! failed;
}

bool Mpg123AudioFormatReader::seekByDecoding (juce::int64 sample)
{
    int idleCalls = 0;
    const SeekByDecoding::Steps steps {
        [this] (juce::int64 target)
        { return failed || decodePosition < 0 || target < decodePosition; },
        [this]
        {
            failed = mpg123_seek (handle, (off_t) leadIn, SEEK_SET) != (off_t) leadIn;
            decodePosition = failed ? -1 : 0;
            return ! failed;
        },
        [this] (juce::int64 target)
        { return decodePosition == target; },
        [this, &idleCalls] (juce::int64 target)
        {
            const auto wanted = (size_t) juce::jmin ((juce::int64) framesPerSlice, target - decodePosition);
            size_t bytes = 0;
            const int result = mpg123_read (handle, interleaved.data(), wanted * numChannels * sizeof (float), &bytes);
            const auto frames = (juce::int64) (bytes / (sizeof (float) * numChannels));
            decodePosition += frames;
            idleCalls = frames > 0 ? 0 : idleCalls + 1;
            return (result == MPG123_OK || result == MPG123_NEW_FORMAT) && idleCalls < 4;
        }
    };

    const bool reached = SeekByDecoding::seek (sample, steps);
    failed = ! reached;
    if (failed)
        decodePosition = -1;
    return reached;
}

void Mpg123AudioFormatReader::clearFrom (int* const* destChannels, int numDestChannels, int offset,
                                         int numSamples) const
{
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (destChannels[ch] != nullptr)
            juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[ch]) + offset, numSamples);
}

bool Mpg123AudioFormatReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile, int numSamples)
{
    if (! opened)
        return false;

    // Past the end the transport reads on: silence, without decoding a joined file
    // again from its start to get there.
    if (startSampleInFile >= lengthInSamples)
    {
        clearFrom (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
        dataEnd = -1;
        return true;
    }

    if (startSampleInFile != decodePosition && ! seekTo (startSampleInFile))
    {
        clearFrom (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
        noteRead (startSampleInFile, numSamples, 0, lengthInSamples);
        return false;
    }

    const int channels = (int) numChannels;
    int offset = startOffsetInDestBuffer;
    int remaining = numSamples;
    int idleCalls = 0;

    while (remaining > 0 && ! failed)
    {
        const int wanted = juce::jmin (remaining, framesPerSlice);
        size_t bytes = 0;
        const int result = mpg123_read (handle, interleaved.data(), (size_t) (wanted * channels) * sizeof (float), &bytes);
        const int frames = (int) (bytes / (sizeof (float) * (size_t) channels));

        for (int ch = 0; ch < juce::jmin (numDestChannels, channels); ++ch)
        {
            if (destChannels[ch] == nullptr)
                continue;

            auto* dest = reinterpret_cast<float*> (destChannels[ch]) + offset;
            for (int i = 0; i < frames; ++i)
                dest[i] = interleaved[(size_t) (i * channels + ch)];
        }

        offset += frames;
        remaining -= frames;
        decodePosition += frames;

        idleCalls = frames > 0 ? 0 : idleCalls + 1;

        if ((result == MPG123_OK || result == MPG123_NEW_FORMAT) && idleCalls < 4)
            continue;

        // The end of the stream, or data the decoder cannot continue through:
        // the rest reads as silence until the next seek.
        failed = result != MPG123_DONE;
        break;
    }

    if (numDestChannels > channels)
        clearFrom (destChannels + channels, numDestChannels - channels, startOffsetInDestBuffer, numSamples);

    if (remaining > 0)
    {
        clearFrom (destChannels, juce::jmin (numDestChannels, channels), offset, remaining);
        decodePosition = -1; // forces a seek on the next read
    }

    // The stream's own end may come before an estimated length: only a failure says
    // the data ran out.
    if (failed)
        noteRead (startSampleInFile, numSamples, offset - startOffsetInDestBuffer, lengthInSamples);
    else
        dataEnd = -1;

    return true;
}
