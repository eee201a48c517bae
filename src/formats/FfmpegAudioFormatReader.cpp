/*
 * Decodes compressed audio to float through FFmpeg, one frame at a time. The constructor opens the
 * stream, decodes all of it to learn its length and format, then opens it again so that reading
 * starts at the first sample. `decoded` holds the current frame, which covers the file's samples
 * from decodedStart up to decodedStart + decodedSamples; decodeNextFrame moves that window
 * forwards, and openDemuxer puts it back to the start. readSamples copies out of the window and
 * fills with silence what decoding does not give.
 */
#include "FfmpegAudioFormatReader.h"

#include "FfmpegLibraries.h"

#include "InputStreamIO.h"
#include "SeekByDecoding.h"

#include <cstring>

namespace
{
// The demuxer must be sure of the format from the bytes alone (there is no file name to
// go by): a signature, or for MPEG audio a run of consistent frames. Random bytes and
// other formats' files score below it.
constexpr int minimumProbeScore = AVPROBE_SCORE_EXTENSION + 1;

constexpr int ioBufferSize = 1 << 15;

using StreamAccess = FfmpegAudioFormatReader::StreamAccess;

// FFmpeg expects AVERROR_EOF rather than 0 at the end of the data; a failed read is reported as
// the end too.
int readPacket (void* opaque, uint8_t* buffer, int size)
{
    auto& access = *static_cast<StreamAccess*> (opaque);
    const auto got = InputStreamIO::read (*access.input, buffer, (juce::uint64) juce::jmax (0, size));
    return got > 0 ? (int) got : AVERROR_EOF;
}

// Translates between FFmpeg's offsets, which count from access.start, and the stream's own. With a
// start of 100, SEEK_SET to 20 moves the stream to 120 and reports 20; offsets from the current
// position or the end are relative already and pass unchanged.
int64_t seekPacket (void* opaque, int64_t offset, int whence)
{
    auto& access = *static_cast<StreamAccess*> (opaque);

    // A question about the size, which must not move the stream.
    if ((whence & AVSEEK_SIZE) != 0)
    {
        const auto total = access.input->getTotalLength();
        return total < access.start ? -1 : total - access.start;
    }

    // FFmpeg may combine this flag with the origin, which has to be plain for the comparison with
    // SEEK_SET.
    whence &= ~AVSEEK_FORCE;
    const auto position = InputStreamIO::seek (*access.input, whence == SEEK_SET ? offset + access.start : offset, whence);
    return position < access.start ? -1 : position - access.start;
}

// Scales integers to -1 up to just below 1: an unsigned byte is centred on 128, so 0 gives -1 and
// 192 gives 0.5. 32-bit values are divided in double, which holds them exactly, so that only the
// final cast rounds. Floating-point input is not clipped.
template <typename Sample>
float toFloat (Sample value)
{
    if constexpr (std::is_same_v<Sample, uint8_t>)
        return ((float) value - 128.0f) / 128.0f;
    else if constexpr (std::is_same_v<Sample, int16_t>)
        return (float) value / 32768.0f;
    else if constexpr (std::is_same_v<Sample, int32_t>)
        return (float) ((double) value / 2147483648.0);
    else if constexpr (std::is_same_v<Sample, int64_t>)
        return (float) ((double) value / 9223372036854775808.0);
    else
        return (float) value;
}

template <typename Sample>
void convert (const AVFrame& frame, bool planar, int channels, juce::AudioBuffer<float>& out)
{
    for (int channel = 0; channel < channels; ++channel)
    {
        auto* destination = out.getWritePointer (channel);
        // Planar frames have one array per channel; packed ones interleave all channels in the
        // first, so channel 1 of a stereo frame is read at 1, 3, 5. extended_data also reaches
        // channels beyond the fixed number of pointers in `data`.
        const auto* source = reinterpret_cast<const Sample*> (frame.extended_data[planar ? channel : 0]);
        const auto step = planar ? 1 : channels, first = planar ? 0 : channel;

        for (int i = 0; i < frame.nb_samples; ++i)
            destination[i] = toFloat (source[first + i * step]);
    }
}
} // namespace

FfmpegAudioFormatReader::FfmpegAudioFormatReader (juce::InputStream* sourceStream, const FfmpegLibraries* libraries)
    : juce::AudioFormatReader (sourceStream, "FFmpeg"),
      ff (libraries)
{
    // JUCE then treats the int buffers given to readSamples as floats, which the cast there relies
    // on.
    usesFloatingPointData = true;
    bitsPerSample = 32;

    if (input != nullptr && ff != nullptr)
    {
        streamStart = input->getPosition();
        // Counting uses up the stream, hence the second opening.
        opened = openDemuxer() && countSamples() && openDemuxer();
    }

    if (! opened)
        closeDemuxer();
}

FfmpegAudioFormatReader::FfmpegAudioFormatReader (juce::InputStream* sourceStream)
    : FfmpegAudioFormatReader (sourceStream, FfmpegLibraries::shared())
{
}

FfmpegAudioFormatReader::~FfmpegAudioFormatReader()
{
    // Before the base class deletes the stream the demuxer reads from.
    closeDemuxer();
}

bool FfmpegAudioFormatReader::isOfferedContainer (const char* demuxerName)
{
    for (const auto* name : { "wav", "aiff", "flac", "mp3" })
        if (demuxerName != nullptr && std::strcmp (demuxerName, name) == 0)
            return true;

    return false;
}

bool FfmpegAudioFormatReader::isDecodedElsewhere (int codecId)
{
    const auto id = (AVCodecID) codecId;

    // Every PCM variant, and the codecs libsndfile, libFLAC and libmpg123 read.
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT)
        return true;

    switch (id)
    {
        case AV_CODEC_ID_ADPCM_IMA_QT:
        case AV_CODEC_ID_ADPCM_IMA_WAV:
        case AV_CODEC_ID_ADPCM_MS:
        case AV_CODEC_ID_GSM:
        case AV_CODEC_ID_GSM_MS:
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_MP3:
            return true;
        default:
            return false;
    }
}

// Leaves whatever it had made in place on failure; closeDemuxer, run by the next opening, the
// constructor or the destructor, frees it.
bool FfmpegAudioFormatReader::openDemuxer()
{
    closeDemuxer();

    if (! input->setPosition (streamStart))
        return false;

    // Must come from FFmpeg's allocator, as FFmpeg may free or replace this buffer itself.
    auto* buffer = static_cast<unsigned char*> (ff->av_malloc (ioBufferSize));
    if (buffer == nullptr)
        return false;

    // A member and not a local: the callbacks use its address for as long as `io` lives.
    access = { input, streamStart };
    io = ff->avio_alloc_context (buffer, ioBufferSize, 0, &access, readPacket, nullptr, seekPacket);

    if (io == nullptr)
    {
        ff->av_free (buffer);
        return false;
    }

    format = ff->avformat_alloc_context();
    if (format == nullptr)
        return false;

    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;

    // On failure the context is freed and the pointer cleared; the I/O context stays ours.
    if (ff->avformat_open_input (&format, nullptr, nullptr, nullptr) < 0)
        return false;

    // Name and score come first, so that a refused container is not read further for its stream
    // details.
    if (! isOfferedContainer (format->iformat->name) || format->probe_score < minimumProbeScore
        || ff->avformat_find_stream_info (format, nullptr) < 0)
        return false;

    const AVCodec* decoder = nullptr;
    streamIndex = ff->av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);

    if (streamIndex < 0 || decoder == nullptr || isDecodedElsewhere (format->streams[streamIndex]->codecpar->codec_id))
        return false;

    codec = ff->avcodec_alloc_context3 (decoder);
    packet = ff->av_packet_alloc();
    frame = ff->av_frame_alloc();

    if (codec == nullptr || packet == nullptr || frame == nullptr
        || ff->avcodec_parameters_to_context (codec, format->streams[streamIndex]->codecpar) < 0
        || ff->avcodec_open2 (codec, decoder, nullptr) < 0)
        return false;

    // The window is empty and stands at sample 0, matching the rewound stream.
    draining = false;
    decodedStart = 0;
    decodedSamples = 0;
    return true;
}

void FfmpegAudioFormatReader::closeDemuxer()
{
    if (ff == nullptr)
        return;

    // These calls accept null and clear the pointer they are given, so a half-finished opening can
    // be closed, and closed twice. `format` goes before `io`, which it reads through.
    ff->av_frame_free (&frame);
    ff->av_packet_free (&packet);
    ff->avcodec_free_context (&codec);
    ff->avformat_close_input (&format);

    if (io != nullptr)
    {
        // Freed through `io`, since FFmpeg may have swapped the buffer for another; freeing the
        // context does not free it.
        ff->av_freep (&io->buffer);
        ff->avio_context_free (&io);
    }

    streamIndex = -1;
}

// Sums what decoding really gives instead of taking a length from the header: frames of 1000, 1000
// and 500 samples make 2500. Opening therefore costs one decode of the whole file.
bool FfmpegAudioFormatReader::countSamples()
{
    juce::int64 total = 0;
    int rate = 0, channels = 0;

    while (decodeNextFrame())
    {
        const auto frameChannels = decoded.getNumChannels();

        if (total == 0)
        {
            rate = frameRate;
            channels = frameChannels;
        }
        else if (frameRate != rate || frameChannels != channels)
        {
            return false; // a stream that changes its format on the way
        }

        total += decodedSamples;
    }

    // Without a frame to go by, the codec's parameters describe the stream, so an empty file can
    // still open with length 0.
    if (total == 0)
    {
        rate = codec->sample_rate;
        channels = codec->ch_layout.nb_channels;
    }

    lengthInSamples = total;
    sampleRate = rate;
    numChannels = (unsigned int) juce::jmax (0, channels);
    return numChannels > 0 && sampleRate > 0.0;
}

bool FfmpegAudioFormatReader::decodeNextFrame()
{
    // Steps past the previous frame: a window at 2000 holding 1000 samples moves to 3000, and
    // stays empty there if nothing follows.
    decodedStart += decodedSamples;
    decodedSamples = 0;

    for (;;)
    {
        const auto received = ff->avcodec_receive_frame (codec, frame);

        if (received == 0)
        {
            takeFrame();
            ff->av_frame_unref (frame);

            if (decodedSamples > 0)
                return true;

            continue;
        }

        // EAGAIN asks for another packet; while draining there is none to give, so any result but
        // a frame ends the stream.
        if (received != AVERROR (EAGAIN) || draining)
            return false;

        if (ff->av_read_frame (format, packet) < 0)
        {
            draining = true;
            // A null packet makes the decoder hand out the frames it still holds back.
            ff->avcodec_send_packet (codec, nullptr);
            continue;
        }

        // A packet the decoder rejects is skipped, as ffmpeg itself goes on past it.
        if (packet->stream_index == streamIndex)
            ff->avcodec_send_packet (codec, packet);

        // Needed for other streams' packets as well, or their data would leak.
        ff->av_packet_unref (packet);
    }
}

void FfmpegAudioFormatReader::takeFrame()
{
    const auto channels = frame->ch_layout.nb_channels;

    if (channels <= 0 || frame->nb_samples <= 0)
        return;

    // Reuses the allocation where it is large enough. The old contents are not kept, and
    // decodedSamples stays 0 until the new ones are complete.
    decoded.setSize (channels, frame->nb_samples, false, false, true);
    frameRate = frame->sample_rate;

    const auto sampleFormat = (AVSampleFormat) frame->format;
    const bool planar = ff->av_sample_fmt_is_planar (sampleFormat) != 0;

    // Switching on the packed equivalent lets one case serve both layouts, with `planar` telling
    // them apart.
    switch (ff->av_get_packed_sample_fmt (sampleFormat))
    {
        case AV_SAMPLE_FMT_U8:
            convert<uint8_t> (*frame, planar, channels, decoded);
            break;
        case AV_SAMPLE_FMT_S16:
            convert<int16_t> (*frame, planar, channels, decoded);
            break;
        case AV_SAMPLE_FMT_S32:
            convert<int32_t> (*frame, planar, channels, decoded);
            break;
        case AV_SAMPLE_FMT_S64:
            convert<int64_t> (*frame, planar, channels, decoded);
            break;
        case AV_SAMPLE_FMT_FLT:
            convert<float> (*frame, planar, channels, decoded);
            break;
        case AV_SAMPLE_FMT_DBL:
            convert<double> (*frame, planar, channels, decoded);
            break;
        default:
            return; // no samples taken from a format no decoder gives
    }

    decodedSamples = frame->nb_samples;
}

bool FfmpegAudioFormatReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile, int numSamples)
{
    auto* const* destination = reinterpret_cast<float* const*> (destChannels);
    // Kept because the loop below advances the parameters; the difference at the end is the number
    // of samples really decoded.
    const auto firstSample = startSampleInFile;
    const auto wanted = numSamples;

    // With a window over 3000 to 3999, sample 3500 is at hand, 4200 needs further decoding, and
    // 2500 needs a reopening and decoding from the start.
    const SeekByDecoding::Steps steps {
        [this] (juce::int64 target)
        { return target < decodedStart; },
        [this]
        { return openDemuxer(); },
        [this] (juce::int64 target)
        { return target < decodedStart + decodedSamples; },
        [this] (juce::int64)
        { return decodeNextFrame(); }
    };

    while (numSamples > 0 && startSampleInFile < lengthInSamples && codec != nullptr
           && SeekByDecoding::seek (startSampleInFile, steps))
    {
        // Reading 500 samples at 3800 from a window of 1000 at 3000 gives offset 800 and count
        // 200; the other 300 come from the following frames. The last limit keeps the read within
        // the counted length.
        const auto offset = (int) (startSampleInFile - decodedStart);
        const auto count = (int) juce::jmin ((juce::int64) numSamples, decodedStart + decodedSamples - startSampleInFile,
                                             lengthInSamples - startSampleInFile);

        for (int channel = 0; channel < numDestChannels; ++channel)
        {
            // JUCE passes null for a channel the caller does not want.
            if (destination[channel] == nullptr)
                continue;

            auto* out = destination[channel] + startOffsetInDestBuffer;
            if (channel < decoded.getNumChannels())
                std::memcpy (out, decoded.getReadPointer (channel, offset), sizeof (float) * (size_t) count);
            else
                std::memset (out, 0, sizeof (float) * (size_t) count);
        }

        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    }

    // Past the end, or past what a damaged stream would give: silence.
    for (int channel = 0; channel < numDestChannels; ++channel)
        if (destination[channel] != nullptr && numSamples > 0)
            std::memset (destination[channel] + startOffsetInDestBuffer, 0, sizeof (float) * (size_t) numSamples);

    noteRead (firstSample, wanted, startSampleInFile - firstSample, lengthInSamples);
    return true;
}
