#include "LibFlacAudioFormatReader.h"

#include "InputStreamIO.h"
#include "SeekByDecoding.h"
#include "TrackTags.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// libFLAC pulls its bytes through these; the client data is the reader, handed over as
// a LibFlacAudioFormatReader* and so cast back to exactly that type.
LibFlacAudioFormatReader& readerOf (void* reader) { return *static_cast<LibFlacAudioFormatReader*> (reader); }
juce::InputStream& streamOf (void* reader) { return *readerOf (reader).input; }

FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* reader)
{
    const auto got = InputStreamIO::read (streamOf (reader), buffer, (juce::uint64) juce::jmin (*bytes, (size_t) 1 << 20));
    *bytes = (size_t) got;
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus seekTo (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* reader)
{
    // libFLAC's bisection must hear of a target past the end rather than land at the end.
    auto& in = streamOf (reader);
    const auto total = in.getTotalLength();
    if (offset > (FLAC__uint64) std::numeric_limits<juce::int64>::max() || (total >= 0 && offset > (FLAC__uint64) total))
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    return InputStreamIO::seek (in, (juce::int64) offset, SEEK_SET) >= 0 ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                         : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* reader)
{
    *offset = (FLAC__uint64) streamOf (reader).getPosition();
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus lengthOf (const FLAC__StreamDecoder*, FLAC__uint64* length, void* reader)
{
    const auto total = streamOf (reader).getTotalLength();
    if (total < 0)
        return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    *length = (FLAC__uint64) total;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool isAtEnd (const FLAC__StreamDecoder*, void* reader) { return streamOf (reader).isExhausted(); }

FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                      const FLAC__int32* const buffer[], void* reader)
{
    readerOf (reader).takeFrame (*frame, buffer);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* reader)
{
    if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
    {
        const auto& info = block->data.stream_info;
        readerOf (reader).takeStreamInfo (info.channels, info.bits_per_sample,
                                          info.sample_rate, info.total_samples,
                                          info.max_blocksize);
    }
    else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
    {
        readerOf (reader).takeVorbisComment (block->data.vorbis_comment);
    }
}

// A damaged frame is skipped; libFLAC finds the next one by itself.
void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// How many frames may pass without audio (errors, resyncs) before the rest reads as silence.
constexpr int maxFramesWithoutAudio = 64;
} // namespace

LibFlacAudioFormatReader::LibFlacAudioFormatReader (juce::InputStream* sourceStream)
    : juce::AudioFormatReader (sourceStream, "FLAC file")
{
    usesFloatingPointData = false;
    opened = open();
}

LibFlacAudioFormatReader::~LibFlacAudioFormatReader()
{
    // Before the base class deletes the stream the decoder reads from.
    if (decoder != nullptr)
        FLAC__stream_decoder_delete (decoder);
}

bool LibFlacAudioFormatReader::open()
{
    if (input == nullptr)
        return false;

    decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr
        || ! FLAC__stream_decoder_set_metadata_respond (decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT)
        || FLAC__stream_decoder_init_stream (decoder, readBytes, seekTo, tell, lengthOf, isAtEnd, write, metadata, error,
                                             static_cast<void*> (this))
               != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder))
        return false;

    // As flac -d does, the reader also takes a stream without STREAMINFO (one cut from its
    // start), whose first frame tells the format, and one whose frames are larger than its
    // STREAMINFO declares, where libFLAC places frames by the declared size. Both are read
    // in order, counting the samples, and seek by decoding from the start.
    if (! gotStreamInfo)
    {
        probingFormat = true;
        decodeNextFrame();
        probingFormat = false;

        if (! gotStreamInfo)
            return false;

        sequentialOnly = true;
    }
    else if (decodeNextFrame() && frameLength > (int) declaredMaxBlockSize)
    {
        sequentialOnly = true;
    }

    if (rateMismatch)
        return false;

    if (sequentialOnly)
    {
        countingOnly = true;
        const bool counted = rewind() && FLAC__stream_decoder_process_until_end_of_stream (decoder);
        countingOnly = false;
        lengthInSamples = countedSamples;
        return counted && rewind();
    }

    if (! FLAC__stream_decoder_reset (decoder) || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder))
        return false;

    frameValid = false;

    // A length the stream cannot reach (a truncated file, or the placeholder an encoder
    // writing to a pipe leaves: 2^36 - 1 samples) would have the waveform overview
    // allocate and read for days of audio: the last sample must be there.
    if (lengthInSamples > 0 && ! FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) lengthInSamples - 1))
    {
        if (! FLAC__stream_decoder_reset (decoder))
            return false;

        frameValid = false; // whatever the failed seek decoded is not the stream's
        lengthInSamples = 0;
    }

    // Without a length in the header, the frames are counted once. Where there is none
    // because the file was cut short, what its header says of the rest (the total, the
    // seek table's points beyond the cut) would lead libFLAC's seeks past the end: the
    // frames' places are noted while counting, and seeks go by them instead.
    if (lengthInSamples == 0)
    {
        const bool cutShort = declaredLength > 0;

        countingOnly = true;
        for (;;)
        {
            FLAC__uint64 at = 0;
            pendingFrameByte = cutShort && FLAC__stream_decoder_get_decode_position (decoder, &at) ? (juce::int64) at : -1;

            if (! FLAC__stream_decoder_process_single (decoder))
                break;

            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                break;
        }
        countingOnly = false;
        pendingFrameByte = -1;
        lengthInSamples = countedSamples;

        if (lengthInSamples > 0 && ! seekToSample (0))
            return false;
    }

    return true;
}

bool LibFlacAudioFormatReader::seekToSample (juce::int64 sample)
{
    if (frameIndex.empty())
        return FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) sample);

    // The last frame starting at or before the sample: decoding resumes at its first byte.
    const auto next = std::upper_bound (frameIndex.begin(), frameIndex.end(), sample,
                                        [] (juce::int64 s, const IndexedFrame& f)
                                        { return s < f.sample; });
    if (next == frameIndex.begin())
        return false;

    frameValid = false;

    if (! FLAC__stream_decoder_flush (decoder) || ! input->setPosition (std::prev (next)->byte))
        return false;

    return decodeNextFrame();
}

bool LibFlacAudioFormatReader::rewind()
{
    frameValid = false;
    nextFrameStart = 0;
    return FLAC__stream_decoder_reset (decoder) && FLAC__stream_decoder_process_until_end_of_metadata (decoder);
}

bool LibFlacAudioFormatReader::decodeUpTo (juce::int64 sample)
{
    const SeekByDecoding::Steps steps {
        [this] (juce::int64 target)
        { return ! frameValid || target < frameStart; },
        [this]
        { return rewind(); },
        [this] (juce::int64 target)
        { return frameValid && target < frameStart + frameLength; },
        [this] (juce::int64)
        { return decodeNextFrame(); }
    };

    return SeekByDecoding::seek (sample, steps) && sample >= frameStart;
}

void LibFlacAudioFormatReader::takeVorbisComment (const FLAC__StreamMetadata_VorbisComment& comment)
{
    // Each comment is NAME=value in UTF-8, the name in any case; the first of a name counts.
    TrackTags tags = TrackTags::of (metadataValues);
    for (FLAC__uint32 i = 0; i < comment.num_comments; ++i)
    {
        const auto& entry = comment.comments[i];
        const auto text = TrackTags::textOf (reinterpret_cast<const char*> (entry.entry), entry.length);
        const auto name = text.upToFirstOccurrenceOf ("=", false, false);
        const auto value = text.fromFirstOccurrenceOf ("=", false, false).trim();

        for (auto [tagName, tag] : { std::pair { "TITLE", &tags.title }, { "ARTIST", &tags.artist }, { "ALBUM", &tags.album } })
            if (tag->isEmpty() && name.equalsIgnoreCase (tagName))
                *tag = value;
    }
    tags.storeIn (metadataValues);
}

void LibFlacAudioFormatReader::takeStreamInfo (unsigned int channels, unsigned int bits, unsigned int rate,
                                               juce::uint64 totalSamples, unsigned int maxBlockSize)
{
    // Only the first: a second STREAMINFO belongs to a corrupt file.
    if (gotStreamInfo || channels < 1 || bits < 4 || bits > 32 || rate == 0)
        return;

    gotStreamInfo = true;
    numChannels = channels;
    bitsPerSample = bits;
    sampleRate = rate;
    lengthInSamples = (juce::int64) juce::jmin (totalSamples, (juce::uint64) std::numeric_limits<juce::int64>::max());
    declaredLength = lengthInSamples;
    declaredMaxBlockSize = maxBlockSize;
}

void LibFlacAudioFormatReader::takeFrame (const FLAC__Frame& frame, const int* const* buffer)
{
    const int length = (int) frame.header.blocksize;
    const int frameChannels = (int) frame.header.channels;

    if (countingOnly)
    {
        if (pendingFrameByte >= 0 && length > 0)
            frameIndex.push_back ({ frame.header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                        ? (juce::int64) frame.header.number.sample_number
                                        : countedSamples,
                                    pendingFrameByte });

        countedSamples += length;
        return;
    }

    if (probingFormat && ! gotStreamInfo && frameChannels >= 1 && frame.header.sample_rate > 0
        && frame.header.bits_per_sample >= 4 && frame.header.bits_per_sample <= 32)
    {
        gotStreamInfo = true;
        numChannels = (unsigned int) frameChannels;
        bitsPerSample = frame.header.bits_per_sample;
        sampleRate = frame.header.sample_rate;
    }

    if (! gotStreamInfo || frameChannels < 1 || length <= 0)
        return;

    // A frame at a rate other than STREAMINFO's would play at the wrong speed: flac -d
    // refuses such a stream ("sample rate is ... in frame but ... in STREAMINFO").
    if (frame.header.sample_rate != (unsigned int) sampleRate)
    {
        rateMismatch = true;
        return;
    }

    // The stream's position comes with the frame (seeks hand over a frame cut to the
    // target), or from counting where the frame numbers cannot be trusted.
    const auto start = sequentialOnly ? nextFrameStart
                       : frame.header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                           ? (juce::int64) frame.header.number.sample_number
                           : frameStart + frameLength;
    nextFrameStart = start + length;

    if (frameCapacity < length)
    {
        frameCapacity = length;
        frameSamples.resize ((size_t) frameCapacity * numChannels);
    }

    const int shift = 32 - juce::jlimit (1, 32, (int) frame.header.bits_per_sample);

    for (int ch = 0; ch < (int) numChannels; ++ch)
    {
        const auto* source = buffer[juce::jmin (ch, frameChannels - 1)];
        auto* dest = frameSamples.data() + (size_t) ch * (size_t) frameCapacity;

        // Shifted as unsigned: left-aligning a negative sample is then well defined.
        for (int i = 0; i < length; ++i)
            dest[i] = (int) ((juce::uint32) source[i] << shift);
    }

    frameStart = start;
    frameLength = length;
    frameValid = true;
    frameArrived = true;
}

bool LibFlacAudioFormatReader::decodeNextFrame()
{
    for (int attempt = 0; attempt < maxFramesWithoutAudio; ++attempt)
    {
        frameArrived = false;

        if (! FLAC__stream_decoder_process_single (decoder))
            return false;

        if (frameArrived)
            return true;

        const auto state = FLAC__stream_decoder_get_state (decoder);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED
            || state == FLAC__STREAM_DECODER_SEEK_ERROR)
            return false;
    }

    return false;
}

bool LibFlacAudioFormatReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                            juce::int64 startSampleInFile, int numSamples)
{
    if (! opened)
        return false;

    const int channels = juce::jmin (numDestChannels, (int) numChannels);
    int done = 0;

    while (done < numSamples)
    {
        const auto wanted = startSampleInFile + done;

        if (frameValid && wanted >= frameStart && wanted < frameStart + frameLength)
        {
            const int offset = (int) (wanted - frameStart);
            const int count = juce::jmin (numSamples - done, frameLength - offset);

            for (int ch = 0; ch < channels; ++ch)
                if (destChannels[ch] != nullptr)
                    std::memcpy (destChannels[ch] + startOffsetInDestBuffer + done, frameSamples.data() + (size_t) ch * (size_t) frameCapacity + offset,
                                 (size_t) count * sizeof (int));

            done += count;
            continue;
        }

        const bool next = frameValid && wanted == frameStart + frameLength;
        bool decoded = false;

        if (next)
            decoded = decodeNextFrame();
        else if (sequentialOnly)
            decoded = wanted < lengthInSamples && decodeUpTo (wanted);
        else if (wanted < lengthInSamples && seekToSample (wanted))
            decoded = frameValid && wanted >= frameStart && wanted < frameStart + frameLength;

        // The new frame must move the reads on; otherwise the rest is silence.
        if (! decoded || ! (wanted >= frameStart && wanted < frameStart + frameLength))
        {
            if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
                FLAC__stream_decoder_flush (decoder);

            frameValid = false;
            break;
        }
    }

    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (destChannels[ch] == nullptr)
            continue;

        const int from = ch < channels ? done : 0;
        std::fill (destChannels[ch] + startOffsetInDestBuffer + from, destChannels[ch] + startOffsetInDestBuffer + numSamples, 0);
    }

    noteRead (startSampleInFile, numSamples, done, lengthInSamples);
    return true;
}
