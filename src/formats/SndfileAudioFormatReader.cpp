#include "SndfileAudioFormatReader.h"

#include "CoreAudioChannelLayout.h"
#include "InputStreamIO.h"
#include "SeekByDecoding.h"
#include "SndfileHeaderPatches.h"
#include "TrackTags.h"

#include <sndfile.h>

#include <climits>
#include <cstring>

namespace
{
// libsndfile pulls its bytes through these; user data is the reader's StreamView.
juce::InputStream& streamOf (void* view) { return *static_cast<SndfileAudioFormatReader::StreamView*> (view)->input; }

sf_count_t streamLength (void* view) { return (sf_count_t) streamOf (view).getTotalLength(); }

sf_count_t seekInStream (sf_count_t offset, int whence, void* view)
{
    return (sf_count_t) InputStreamIO::seek (streamOf (view), (juce::int64) offset, whence);
}

sf_count_t readFromStream (void* buffer, sf_count_t bytes, void* view)
{
    auto& in = streamOf (view);
    const auto from = in.getPosition();
    const auto got = InputStreamIO::read (in, buffer, (juce::uint64) juce::jmax ((sf_count_t) 0, bytes));

    SndfileHeaderPatches::apply (static_cast<SndfileAudioFormatReader::StreamView*> (view)->patches, from, buffer, got);

    return (sf_count_t) got;
}

sf_count_t writeNothing (const void*, sf_count_t, void*) { return 0; }

sf_count_t positionInStream (void* view) { return (sf_count_t) streamOf (view).getPosition(); }

bool belongsTo (SndfileAudioFormatReader::Family family, int format)
{
    const auto container = format & SF_FORMAT_TYPEMASK;

    if (family == SndfileAudioFormatReader::Family::wav)
        return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;

    return container == SF_FORMAT_AIFF;
}

unsigned int bitsOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 32;
        case SF_FORMAT_DOUBLE:
            return 64;
        default: // 16-bit PCM, and the codecs that decode to 16 bits
            return 16;
    }
}

juce::AudioChannelSet::ChannelType channelTypeOf (int position)
{
    using Type = juce::AudioChannelSet::ChannelType;

    switch (position)
    {
        case SF_CHANNEL_MAP_MONO:
            return Type::centre;
        case SF_CHANNEL_MAP_LEFT:
            return Type::left;
        case SF_CHANNEL_MAP_RIGHT:
            return Type::right;
        case SF_CHANNEL_MAP_CENTER:
            return Type::centre;
        case SF_CHANNEL_MAP_FRONT_LEFT:
            return Type::left;
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            return Type::right;
        case SF_CHANNEL_MAP_FRONT_CENTER:
            return Type::centre;
        case SF_CHANNEL_MAP_REAR_CENTER:
            return Type::centreSurround;
        case SF_CHANNEL_MAP_REAR_LEFT:
            return Type::leftSurround;
        case SF_CHANNEL_MAP_REAR_RIGHT:
            return Type::rightSurround;
        case SF_CHANNEL_MAP_LFE:
            return Type::LFE;
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            return Type::leftCentre;
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            return Type::rightCentre;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            return Type::leftSurroundSide;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            return Type::rightSurroundSide;
        case SF_CHANNEL_MAP_TOP_CENTER:
            return Type::topMiddle;
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
            return Type::topFrontLeft;
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
            return Type::topFrontRight;
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
            return Type::topFrontCentre;
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            return Type::topRearLeft;
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            return Type::topRearRight;
        case SF_CHANNEL_MAP_TOP_REAR_CENTER:
            return Type::topRearCentre;
        default:
            return Type::unknown;
    }
}

/** The layout in an AIFF-C file's CHAN chunk. */
juce::Array<juce::AudioChannelSet::ChannelType> chanChunkLayoutOf (SNDFILE* file, int channels)
{
    SF_CHUNK_INFO wanted {};
    std::memcpy (wanted.id, "CHAN", 4);
    wanted.id_size = 4;
    auto* chunk = sf_get_chunk_iterator (file, &wanted);

    // Descriptions of more channels than ReaderLimits allows would be refused anyway.
    SF_CHUNK_INFO found {};
    if (chunk == nullptr || sf_get_chunk_size (chunk, &found) != SF_ERR_NO_ERROR || found.datalen > 65536)
        return {};

    std::vector<unsigned char> bytes (found.datalen);
    found.data = bytes.data();
    if (sf_get_chunk_data (chunk, &found) != SF_ERR_NO_ERROR)
        return {};

    return CoreAudioChannelLayout::parse (bytes.data(), bytes.size(), channels);
}

// libsndfile keeps a pointer to this table for the file's life.
SF_VIRTUAL_IO streamIO { streamLength, seekInStream, readFromStream, writeNothing, positionInStream };

// Decoded in slices of this many frames.
constexpr int framesPerSlice = 4096;
} // namespace

SndfileAudioFormatReader::SndfileAudioFormatReader (juce::InputStream* sourceStream, Family family)
    : juce::AudioFormatReader (sourceStream, nameOf (family))
{
    if (input != nullptr && ! open (family) && file != nullptr)
    {
        sf_close (file);
        file = nullptr;
    }
}

SndfileAudioFormatReader::~SndfileAudioFormatReader()
{
    // Before the base class deletes the stream libsndfile reads from.
    if (file != nullptr)
        sf_close (file);
}

juce::String SndfileAudioFormatReader::nameOf (Family family)
{
    return family == Family::wav ? "WAV file" : "AIFF file";
}

bool SndfileAudioFormatReader::open (Family family)
{
    // libsndfile may also take raw bytes or other containers; this reader takes only its family,
    // and leaves the stream where it found it for the next format.
    const auto start = input->getPosition();
    fileStart = start;
    view.input = input;
    view.patches = SndfileHeaderPatches::find (*input);
    input->setPosition (start);

    SF_INFO info {};
    file = sf_open_virtual (&streamIO, SFM_READ, &info, &view);

    if (file == nullptr || ! belongsTo (family, info.format) || info.channels <= 0 || info.samplerate <= 0
        || info.frames < 0)
    {
        input->setPosition (start);
        return false;
    }

    const auto codec = info.format & SF_FORMAT_SUBMASK;

    // These codecs carry their decoder's state from one block to the next: libsndfile's
    // seek starts a block afresh and gives other samples than reading up to it does.
    seeksByDecoding = codec == SF_FORMAT_GSM610 || codec == SF_FORMAT_G721_32 || codec == SF_FORMAT_G723_24
                      || codec == SF_FORMAT_G723_40 || codec == SF_FORMAT_VOX_ADPCM;
    usesFloatingPointData = codec == SF_FORMAT_FLOAT || codec == SF_FORMAT_DOUBLE;
    bitsPerSample = bitsOf (info.format);
    numChannels = (unsigned int) info.channels;
    sampleRate = (double) info.samplerate;
    lengthInSamples = (juce::int64) info.frames;

    // A layout counts only when it names every channel once. An AIFF-C file's CHAN chunk
    // is read here, never through libsndfile: for named layouts whose positions it does
    // not know, libsndfile 1.2.0 answers SFC_GET_CHANNEL_MAP_INFO by copying past the end
    // of its own map (AddressSanitizer: heap-buffer-overflow in sf_command).
    if (family == Family::aiff)
    {
        declaredTypes = chanChunkLayoutOf (file, info.channels);
    }
    else
    {
        std::vector<int> positions ((size_t) info.channels);
        if (sf_command (file, SFC_GET_CHANNEL_MAP_INFO, positions.data(), (int) (positions.size() * sizeof (int)))
            == SF_TRUE)
        {
            for (auto position : positions)
                if (const auto type = channelTypeOf (position);
                    type != juce::AudioChannelSet::unknown && ! declaredTypes.contains (type))
                    declaredTypes.add (type);
        }

        if (declaredTypes.size() != info.channels)
            declaredTypes.clear();
    }

    // RIFF INFO's INAM, IART and IPRD; AIFF's NAME and AUTH chunks.
    const auto tag = [this] (int which)
    {
        const char* text = sf_get_string (file, which);
        return TrackTags::textOf (text, text != nullptr ? std::strlen (text) : 0);
    };
    TrackTags { tag (SF_STR_TITLE), tag (SF_STR_ARTIST), tag (SF_STR_ALBUM) }.storeIn (metadataValues);

    if (usesFloatingPointData)
        interleavedFloats.resize ((size_t) framesPerSlice * numChannels);
    else
        interleavedInts.resize ((size_t) framesPerSlice * numChannels);

    return true;
}

juce::AudioChannelSet SndfileAudioFormatReader::getChannelLayout()
{
    if (declaredTypes.isEmpty())
        return juce::AudioFormatReader::getChannelLayout();

    juce::AudioChannelSet layout;
    for (auto type : declaredTypes)
        layout.addChannel (type);
    return layout;
}

juce::Array<juce::AudioChannelSet::ChannelType> SndfileAudioFormatReader::getDeclaredChannelTypes() const
{
    return declaredTypes;
}

void SndfileAudioFormatReader::seekTo (juce::int64 sample)
{
    if (! seeksByDecoding)
    {
        const auto reached = sf_seek (file, (sf_count_t) sample, SEEK_SET);
        filePosition = reached < 0 ? -1 : (juce::int64) reached;
        return;
    }

    // From the start (or from here, when ahead), decoding every sample on the way. Going
    // back opens the file again: libsndfile's seek to 0 keeps the decoder's state.
    const SeekByDecoding::Steps steps {
        [this] (juce::int64 target)
        { return filePosition < 0 || target < filePosition; },
        [this]
        {
            SF_INFO info {};
            input->setPosition (fileStart);
            auto* reopened = sf_open_virtual (&streamIO, SFM_READ, &info, &view);
            if (reopened == nullptr)
                return false;

            sf_close (file);
            file = reopened;
            filePosition = 0;
            return true;
        },
        [this] (juce::int64 target)
        { return filePosition == target; },
        [this] (juce::int64 target)
        {
            const auto wanted = (sf_count_t) juce::jmin (target - filePosition, (juce::int64) framesPerSlice);
            const auto got = (juce::int64) sf_readf_int (file, interleavedInts.data(), wanted);
            filePosition = got == wanted ? filePosition + got : -1;
            return filePosition >= 0;
        }
    };

    if (! SeekByDecoding::seek (sample, steps))
        filePosition = -1;
}

bool SndfileAudioFormatReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                            juce::int64 startSampleInFile, int numSamples)
{
    if (file == nullptr)
        return false;

    // Past the end is silence without a seek: the transport reads on past the last sample,
    // and a codec that seeks by decoding would go through the whole file again each time.
    const auto present = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, lengthInSamples - startSampleInFile);

    if (present > 0 && startSampleInFile != filePosition)
        seekTo (startSampleInFile);

    const int channels = (int) numChannels;
    int offset = startOffsetInDestBuffer;
    int remaining = present > 0 && filePosition == startSampleInFile ? present : 0;

    while (remaining > 0)
    {
        const int wanted = juce::jmin (remaining, framesPerSlice);
        const auto got = (int) (usesFloatingPointData ? sf_readf_float (file, interleavedFloats.data(), wanted)
                                                      : sf_readf_int (file, interleavedInts.data(), wanted));

        for (int ch = 0; ch < juce::jmin (numDestChannels, channels); ++ch)
        {
            if (destChannels[ch] == nullptr)
                continue;

            auto* dest = destChannels[ch] + offset;

            if (usesFloatingPointData)
                for (int i = 0; i < got; ++i)
                    reinterpret_cast<float*> (dest)[i] = interleavedFloats[(size_t) (i * channels + ch)];
            else
                for (int i = 0; i < got; ++i)
                    dest[i] = interleavedInts[(size_t) (i * channels + ch)];
        }

        offset += got;
        remaining -= got;
        filePosition += got;

        if (got < wanted)
            break; // the data ends early (a damaged file): the rest reads as silence
    }

    // Silence for what was not read, and in channels the file does not have.
    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (destChannels[ch] == nullptr)
            continue;

        const int from = ch < channels ? offset : startOffsetInDestBuffer;
        const int count = startOffsetInDestBuffer + numSamples - from;
        if (count > 0)
            juce::zeromem (destChannels[ch] + from, (size_t) count * sizeof (int));
    }

    if (remaining > 0)
        filePosition = -1; // forces a seek on the next read

    noteRead (startSampleInFile, numSamples, offset - startOffsetInDestBuffer, lengthInSamples);

    return true;
}
