// Files made by independent encoders (sox, ffmpeg, flac, lame, libsndfile's tools), and
// hand-damaged variants, read through the player's formats and compared with what a
// reference decoder (ffmpeg, flac, mpg123) makes of the same file.

#include "formats/PlayerFormats.h"
#include "support/CaseName.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

using namespace lumetra::test;

namespace
{
enum class Reference
{
    ffmpeg, // WAV and AIFF: an implementation apart from libsndfile
    sox, // big-endian RIFX WAV, which ffmpeg reads with its bytes swapped
    flac,
    mpg123
};

struct Conformance
{
    const char* name;
    const char* shape; // "rate channels bits" of the sox-made source, $SRC
    const char* extension;
    const char* make; // a bash line that writes $OUT from $SRC
    Reference reference;
    float tolerance; // 0: bit-exact
};

// Independent ADPCM decoders round their predictions differently: ffmpeg and sox differ
// by up to 0.0024 on the same IMA and MS ADPCM files, libsndfile and ffmpeg by up to 0.0096.
constexpr float adpcmTolerance = 0.01f;

void PrintTo (const Conformance& c, std::ostream* os) { *os << c.name; }

// Edits a file in place with Python (bytes as b): for header surgery no encoder does.
#define PY(code) "python3 -c \"import struct,sys; p=sys.argv[1]; b=bytearray(open(p,'rb').read()); " code "; open(p,'wb').write(b)\" $OUT"

// Eight quiet seconds, then four minutes of the source at full level: long.wav.
#define QUIET_START_THEN_LOUD \
    "sox $SRC quiet.wav gain -40 repeat 3 && sox $SRC loud.wav repeat 115 && sox quiet.wav loud.wav long.wav && "

const Conformance conformances[] = {
    // WAV: PCM 8 to 64 bits, rates 8 to 192 kHz, the codecs, layouts and header sizes
    { "wavU8Mono8k", "8000 1 8", "wav", "sox $SRC -e unsigned -b 8 $OUT", Reference::ffmpeg, 0.0f },
    { "wav16Stereo44k", "44100 2 16", "wav", "cp $SRC $OUT", Reference::ffmpeg, 0.0f },
    { "wav24At96k", "96000 2 24", "wav", "sox $SRC -b 24 $OUT", Reference::ffmpeg, 0.0f },
    { "wav32At192k", "192000 2 32", "wav", "sox $SRC -e signed -b 32 $OUT", Reference::ffmpeg, 1e-6f },
    { "wavFloat32", "48000 2 16", "wav", "sox $SRC -e floating-point -b 32 $OUT", Reference::ffmpeg, 0.0f },
    { "wavFloat64", "48000 2 16", "wav", "ffmpeg -v error -i $SRC -c:a pcm_f64le $OUT", Reference::ffmpeg, 1e-6f },
    { "wavALaw", "8000 1 16", "wav", "ffmpeg -v error -i $SRC -c:a pcm_alaw $OUT", Reference::ffmpeg, 0.0f },
    { "wavMuLaw", "8000 2 16", "wav", "ffmpeg -v error -i $SRC -c:a pcm_mulaw $OUT", Reference::ffmpeg, 0.0f },
    { "wavImaAdpcmByFfmpeg", "22050 2 16", "wav", "ffmpeg -v error -i $SRC -c:a adpcm_ima_wav $OUT", Reference::ffmpeg, adpcmTolerance },
    { "wavMsAdpcmByFfmpeg", "22050 1 16", "wav", "ffmpeg -v error -i $SRC -c:a adpcm_ms $OUT", Reference::ffmpeg, adpcmTolerance },
    { "wavImaAdpcmBySndfile", "44100 2 16", "wav", "sndfile-convert -ima-adpcm $SRC $OUT", Reference::ffmpeg, adpcmTolerance },
    { "wavMsAdpcmBySndfile", "16000 1 16", "wav", "sndfile-convert -ms-adpcm $SRC $OUT", Reference::ffmpeg, adpcmTolerance },
    { "wavGsm610", "8000 1 16", "wav", "sndfile-convert -gsm610 $SRC $OUT", Reference::ffmpeg, 0.0f },
    { "wav24BySndfile", "44100 2 16", "wav", "sndfile-convert -pcm24 $SRC $OUT", Reference::ffmpeg, 0.0f },
    { "rf64", "44100 2 24", "wav", "ffmpeg -v error -i $SRC -c:a pcm_s24le -rf64 always $OUT", Reference::ffmpeg, 0.0f },
    { "wavExtensible5point1", "48000 6 16", "wav", "ffmpeg -v error -i $SRC $OUT", Reference::ffmpeg, 0.0f },
    { "wav8ChannelsBySox", "44100 8 24", "wav", "cp $SRC $OUT", Reference::ffmpeg, 0.0f },
    { "wavRifx", "44100 2 16", "wav", "sox $SRC -B $OUT", Reference::sox, 0.0f },
    { "wavDataSizeZero", "44100 2 16", "wav", "cp $SRC $OUT && " PY ("i=b.index(b'data'); b[i+4:i+8]=bytes(4); b[4:8]=bytes(4)"),
      Reference::ffmpeg, 0.0f },
    { "wavDataSizePlaceholder", "44100 2 16", "wav",
      "cp $SRC $OUT && " PY ("i=b.index(b'data'); b[i+4:i+8]=b'\\xff'*4; b[4:8]=b'\\xff'*4"), Reference::ffmpeg, 0.0f },
    { "wavTruncatedMidFrame", "44100 2 24", "wav", "cp $SRC $OUT && truncate -s 150001 $OUT", Reference::ffmpeg, 0.0f },

    // AIFF and AIFF-C
    { "aiff16", "44100 2 16", "aiff", "sox $SRC $OUT", Reference::ffmpeg, 0.0f },
    { "aiff8Mono", "22050 1 8", "aiff", "sox $SRC $OUT", Reference::ffmpeg, 0.0f },
    // 4-bit samples, stored (as AIFF stores any size) in whole bytes, left-aligned.
    { "aiff4Bit", "22050 1 8", "aiff",
      "sox $SRC $OUT && " PY ("i=b.index(b'COMM'); b[i+14:i+16]=bytes([0,4]); j=b.index(b'SSND')+16; "
                              "b[j:]=bytes(x&0xf0 for x in b[j:])"),
      Reference::ffmpeg, 0.0f },
    { "aiff24At96k", "96000 2 24", "aiff", "sox $SRC $OUT", Reference::ffmpeg, 0.0f },
    { "aifcFloat32", "44100 2 16", "aiff", "ffmpeg -v error -i $SRC -c:a pcm_f32be -f aiff $OUT", Reference::ffmpeg, 0.0f },
    { "aifcFloat64", "44100 2 16", "aiff", "ffmpeg -v error -i $SRC -c:a pcm_f64be -f aiff $OUT", Reference::ffmpeg, 1e-6f },
    { "aifcSowt", "44100 2 16", "aiff", "ffmpeg -v error -i $SRC -c:a pcm_s16le -f aiff $OUT", Reference::ffmpeg, 0.0f },
    { "aifcIma4", "44100 2 16", "aiff", "ffmpeg -v error -i $SRC -c:a adpcm_ima_qt -f aiff $OUT", Reference::ffmpeg, adpcmTolerance },
    { "aifcULaw", "8000 1 16", "aiff", "ffmpeg -v error -i $SRC -c:a pcm_mulaw -f aiff $OUT", Reference::ffmpeg, 0.0f },
    { "aifcALaw", "8000 2 16", "aiff", "ffmpeg -v error -i $SRC -c:a pcm_alaw -f aiff $OUT", Reference::ffmpeg, 0.0f },
    { "aiff12Bit", "44100 2 16", "aiff",
      "sox $SRC $OUT && " PY ("i=b.index(b'COMM'); b[i+14:i+16]=struct.pack('>h',12); j=b.index(b'SSND')+16; "
                              "b[j:]=bytes(x & 0xf0 if k % 2 else x for k, x in enumerate(b[j:]))"),
      Reference::ffmpeg, 0.0f },
    { "aiffSoundBeforeCommon", "44100 2 16", "aiff",
      "sox $SRC $OUT && " PY ("i=b.index(b'COMM'); c=b[i:i+26]; del b[i:i+26]; b+=c"), Reference::ffmpeg, 0.0f },

    // FLAC
    { "flac16", "44100 2 16", "flac", "flac -s -f -o $OUT $SRC", Reference::flac, 0.0f },
    { "flac24At96k", "96000 2 24", "flac", "flac -s -f -o $OUT $SRC", Reference::flac, 0.0f },
    { "flac8Channels", "48000 8 16", "flac", "flac -s -f --channel-map=none -o $OUT $SRC", Reference::flac, 0.0f },
    { "flacByFfmpeg", "32000 1 16", "flac", "ffmpeg -v error -i $SRC $OUT", Reference::flac, 0.0f },
    { "flacBySox", "22050 2 24", "flac", "sox $SRC $OUT", Reference::flac, 0.0f },
    { "flacTruncated", "44100 2 16", "flac", "flac -s -f -o $OUT $SRC && truncate -s 200000 $OUT", Reference::flac, 0.0f },
    // A long file cut short, as a partial download or an interrupted copy leaves it: its
    // STREAMINFO and seek table promise four minutes, a few seconds are there. The music
    // starts quietly, so positions that the declared sizes imply lie beyond the cut. Behind
    // cover art, tags and padding, with and without the seek table.
    { "flacCutShort", "44100 2 16", "flac",
      QUIET_START_THEN_LOUD "flac -s -f -o whole.flac long.wav && head -c 150000 whole.flac > $OUT", Reference::flac, 0.0f },
    { "flacCutShortWithArtAndTags", "44100 2 16", "flac",
      QUIET_START_THEN_LOUD "convert -seed 3 -size 160x160 plasma:fractal art.png && "
                            "flac -s -f --picture=art.png -T ARTIST=Someone -T TITLE=Something -P 8192 -o whole.flac long.wav && "
                            "head -c 300000 whole.flac > $OUT",
      Reference::flac, 0.0f },
    { "flacCutShortWithoutSeekTable", "48000 2 24", "flac",
      QUIET_START_THEN_LOUD "flac -s -f --no-seektable -o whole.flac long.wav && head -c 200000 whole.flac > $OUT",
      Reference::flac, 0.0f },
    { "flacFramesLargerThanDeclared", "44100 2 16", "flac",
      "flac -s -f -o $OUT $SRC && " PY ("b[10:12]=struct.pack('>H',1024); b[8:10]=struct.pack('>H',1024)"), Reference::flac, 0.0f },
    { "flacWithoutStreamInfo", "44100 2 16", "flac",
      "flac -s -f --no-padding --no-seektable -o $OUT $SRC && " PY ("i=b.index(b'\\xff\\xf8'); del b[:i]"), Reference::flac, 0.0f },
    // Streams joined mid-way, as a multicast receiver finds them: no metadata, the first
    // frame the tenth, numbered as if the stream had run for an hour or for months.
    { "flacJoinedAfterAnHour", "44100 2 16", "flac",
      "flac -s -f -b 1152 -o whole.flac $SRC && python3 \"$TOOLS/join_flac_stream.py\" whole.flac 10 138000 $OUT",
      Reference::flac, 0.0f },
    { "flacJoinedAfterMonths", "96000 2 24", "flac",
      "flac -s -f -b 4608 -o whole.flac $SRC && python3 \"$TOOLS/join_flac_stream.py\" whole.flac 10 2000000000 $OUT",
      Reference::flac, 0.0f },
    { "flacJoinedNumberedBySample", "22050 1 8", "flac",
      "flac -s -f -b 1000 -o whole.flac $SRC && python3 \"$TOOLS/join_flac_stream.py\" whole.flac 10 5000000000 $OUT samples",
      Reference::flac, 0.0f },
    // STREAMINFO says 655,350 Hz, the frames 44.1 kHz: flac -d refuses it, and so does the player.
    { "flacStreamInfoRateUnlikeFrames", "44100 2 16", "flac",
      "flac -s -f -o $OUT $SRC && " PY ("v=int.from_bytes(b[18:26],'big'); b[18:26]=((v&((1<<44)-1))|(655350<<44)).to_bytes(8,'big')"),
      Reference::flac, 0.0f },
    { "flacAfterJunk", "44100 2 16", "flac", "flac -s -f -o $OUT $SRC && " PY ("b[0:0]=bytes(range(200))"), Reference::flac, 0.0f },
    // An ID3v2 tag of 100 KiB in front, as cover art makes them.
    { "flacBehindALargeId3Tag", "44100 2 16", "flac",
      "flac -s -f -o $OUT $SRC && " PY ("b[0:0]=b'ID3\\x04\\x00\\x00'+bytes([0,6,32,0])+bytes(102400)"), Reference::flac, 0.0f },

    // MPEG audio: MPEG-1, 2 and 2.5 at every rate, CBR and VBR, with and without a tag
    { "mp3Mpeg1At44k", "44100 2 16", "mp3", "lame --quiet -b 128 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp3Mpeg1At48kVbr", "48000 2 16", "mp3", "lame --quiet -V 2 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp3Mpeg1At32kMono", "32000 1 16", "mp3", "lame --quiet -b 64 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp3Mpeg2At24k", "24000 2 16", "mp3", "lame --quiet -b 32 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp3Mpeg2At22kVbr", "22050 2 16", "mp3", "lame --quiet -V 5 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp3Mpeg2At16k", "16000 1 16", "mp3", "lame --quiet -b 24 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp3Mpeg25At8k", "8000 1 16", "mp3", "lame --quiet -b 8 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp3Mpeg25At11kVbr", "11025 2 16", "mp3", "lame --quiet -V 4 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp3Mpeg25At12k", "12000 2 16", "mp3", "lame --quiet -b 16 $SRC $OUT", Reference::mpg123, 1e-6f },
    // Two of lame's files joined: libmpg123 calls it a Frankenstein stream and maps
    // positions after the join wrongly; the first file's delay is still skipped.
    { "mp3JoinedToAnother", "44100 2 16", "mp3",
      "lame --quiet -b 128 $SRC a.mp3 && lame --quiet -b 160 $SRC b.mp3 && cat a.mp3 b.mp3 > $OUT", Reference::mpg123, 1e-6f },
    // A LAME tag counting one frame short of what is there.
    { "mp3TagCountsOneFrameShort", "44100 2 16", "mp3",
      "lame --quiet -b 128 $SRC $OUT && " PY ("i=b.index(b'Info'); n=struct.unpack('>I',b[i+8:i+12])[0]; b[i+8:i+12]=struct.pack('>I',n-1)"),
      Reference::mpg123, 1e-6f },
    // Random bytes after the last frame, where stray frame headers at other rates turn up.
    { "mp3WithTrailingJunk", "44100 2 16", "mp3",
      "lame --quiet -b 128 $SRC $OUT && " PY ("import random; r=random.Random(1); b+=bytes(r.getrandbits(8) for _ in range(20000))"),
      Reference::mpg123, 1e-6f },
    // MPEG layer II in free format (no bitrate in the header), from the first byte and
    // behind zero padding, as mpg123 plays them (ffmpeg refuses both). At 48 kHz: at 44.1
    // and 32 kHz libmpg123 decodes twolame's free-format frames wrongly, libmad does not.
    { "mp2FreeFormat", "48000 2 16", "mp3", "twolame --quiet --freeformat -b 256 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp2FreeFormatAfterPadding", "48000 1 16", "mp3",
      "twolame --quiet --freeformat -b 40 $SRC $OUT && " PY ("b[0:0]=bytes(3000)"), Reference::mpg123, 1e-6f },
    { "mp3WithoutTag", "44100 2 16", "mp3", "lame --quiet -t -b 96 $SRC $OUT", Reference::mpg123, 1e-6f },
    // Bytes in front of the first frame, which mpg123 and ffmpeg skip: zero padding
    // (up to where mpg123 stops looking), and junk that is not another format's header.
    { "mp3AfterZeroPadding", "44100 2 16", "mp3", "lame --quiet -b 128 $SRC $OUT && " PY ("b[0:0]=bytes(60000)"),
      Reference::mpg123, 1e-6f },
    { "mp3AfterJunk", "44100 2 16", "mp3",
      "lame --quiet -t -b 128 $SRC $OUT && " PY ("b[0:0]=bytes((i*97+13)%251 for i in range(3000))"), Reference::mpg123,
      1e-6f },
    { "mp3WithId3v2", "44100 2 16", "mp3", "lame --quiet --add-id3v2 --tt Title -b 112 $SRC $OUT", Reference::mpg123, 1e-6f },
    { "mp3BySox", "44100 2 16", "mp3", "sox $SRC -C 160 $OUT", Reference::mpg123, 1e-6f },
    { "mp3ByFfmpeg", "48000 2 16", "mp3", "ffmpeg -v error -i $SRC -c:a libmp3lame -b:a 128k $OUT", Reference::mpg123, 1e-6f },
    { "mp3Truncated", "44100 2 16", "mp3", "lame --quiet -b 128 $SRC $OUT && truncate -s 20000 $OUT", Reference::mpg123, 1e-6f },
    { "mp3Mpeg2Truncated", "22050 2 16", "mp3", "lame --quiet -b 32 $SRC $OUT && truncate -s 5000 $OUT", Reference::mpg123, 1e-6f },
    // Codecs none of the player's own readers decodes, read through FFmpeg's libraries:
    // made by ffmpeg's encoders, or wrapped by hand where none writes the container (MACE
    // decodes any bytes, so its payload is random).
    // MP3 data in a WAV file, constant and variable bitrate (libsndfile misreads the
    // latter); mpg123 finds the frames behind the header, ffmpeg decodes the same length.
    { "wavMp3Cbr", "44100 2 16", "wav", "ffmpeg -v error -i $SRC -c:a libmp3lame -b:a 128k $OUT", Reference::mpg123, 1e-6f },
    { "wavMp3Vbr", "22050 1 16", "wav", "ffmpeg -v error -i $SRC -c:a libmp3lame -q:a 4 $OUT", Reference::mpg123, 1e-6f },
    { "wavMpegLayer2", "44100 2 16", "wav", "ffmpeg -v error -i $SRC -c:a mp2 -b:a 192k $OUT", Reference::ffmpeg, 0.0f },
    { "wavG726", "8000 1 16", "wav", "ffmpeg -v error -i $SRC -c:a g726 -b:a 32k $OUT", Reference::ffmpeg, 0.0f },
    { "wavYamahaAdpcm", "22050 2 16", "wav", "ffmpeg -v error -i $SRC -c:a adpcm_yamaha $OUT", Reference::ffmpeg, 0.0f },
    { "aifcG722ByHand", "16000 1 16", "aiff",
      "ffmpeg -v error -i $SRC -c:a adpcm_g722 -f g722 g722.raw && python3 \"$TOOLS/make_aifc.py\" G722 16000 1 2 g722.raw $OUT",
      Reference::ffmpeg, 0.0f },
    { "aifcMace3ByHand", "8000 1 16", "aiff", "python3 \"$TOOLS/make_aifc.py\" MAC3 8000 1 3 random:8000 $OUT", Reference::ffmpeg, 0.0f },
    { "aifcMace6StereoByHand", "8000 2 16", "aiff", "python3 \"$TOOLS/make_aifc.py\" MAC6 8000 2 6 random:8000 $OUT",
      Reference::ffmpeg, 0.0f },
};

#undef PY
#undef QUIET_START_THEN_LOUD

/** Runs a bash line with SRC and OUT set; true on success. */
bool bash (const juce::String& line, const juce::File& src, const juce::File& out)
{
    return runCommand ({ "bash", "-c", "cd '" + src.getParentDirectory().getFullPathName() + "' && SRC='" + src.getFullPathName() + "' OUT='" + out.getFullPathName() + "' TOOLS='" LUMETRA_TEST_FORMATS_DIR "' && " + line }) == 0;
}

/** A two-second source of the given shape: a different tone in each channel, some noise. */
juce::File makeSource (const TempFolder& folder, const juce::String& shape)
{
    const auto values = juce::StringArray::fromTokens (shape, " ", "");
    const auto file = folder.file ("source.wav");
    juce::StringArray tones;
    for (int ch = 0; ch < values[1].getIntValue(); ++ch)
        tones.add ("sine " + juce::String (220 + 110 * ch));

    const auto format = " -r " + values[0] + " -c " + values[1] + " -b " + values[2] + " ";
    bash ("sox -R -n" + format + "tones.wav synth 2 " + tones.joinIntoString (" ") + " gain -5 && sox -R -n" + format
              + "noise.wav synth 2 whitenoise gain -20 && sox -R -m tones.wav noise.wav" + format + "$SRC",
          file, file);
    return file;
}

/** What the reference decoder makes of the file, as floats, or an empty buffer when it
    reads nothing. */
juce::AudioBuffer<float> referenceDecode (Reference reference, const juce::File& file, int channels, int bits)
{
    const auto raw = file.getSiblingFile ("reference.raw");
    raw.deleteFile();
    const auto in = file.getFullPathName(), out = raw.getFullPathName();

    juce::StringArray command;
    if (reference == Reference::ffmpeg)
        command = { "ffmpeg", "-v", "error", "-i", in, "-f", "f32le", "-c:a", "pcm_f32le", out };
    else if (reference == Reference::sox)
        command = { "sox", "-R", in, "-t", "f32", out };
    else if (reference == Reference::mpg123)
        command = { "mpg123", "-q", "-e", "f32", "-O", out, in };
    else
        command = { "flac", "-d", "-s", "-F", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o", out, in };

    runCommand (command);

    juce::MemoryBlock data;
    raw.loadFileAsData (data);
    const auto bytesPerValue = reference == Reference::flac ? (bits + 7) / 8 : 4;
    const auto frames = (int) (data.getSize() / (size_t) (bytesPerValue * channels));
    juce::AudioBuffer<float> result (channels, frames);
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());

    for (int i = 0; i < frames; ++i)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* value = bytes + (size_t) ((i * channels + ch) * bytesPerValue);
            if (reference != Reference::flac)
            {
                float f;
                std::memcpy (&f, value, 4);
                result.setSample (ch, i, f);
                continue;
            }

            juce::int64 v = 0;
            for (int b = bytesPerValue - 1; b >= 0; --b)
                v = (v << 8) | value[b];
            const auto shift = 64 - 8 * bytesPerValue;
            v = (v << shift) >> shift; // sign-extends
            result.setSample (ch, i, (float) ((double) v / (double) (1LL << (8 * bytesPerValue - 1))));
        }
    }

    return result;
}

std::unique_ptr<juce::AudioFormatReader> openThroughThePlayer (const juce::File& file)
{
    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);
    return PlayerFormats::createReaderFor (formats, file.createInputStream());
}

/** Counts the bytes read through it. */
class CountingInputStream : public juce::InputStream
{
public:
    explicit CountingInputStream (std::unique_ptr<juce::InputStream> sourceToUse, std::atomic<juce::int64>& counter)
        : source (std::move (sourceToUse)),
          bytesRead (counter)
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const int got = source->read (destBuffer, maxBytesToRead);
        bytesRead += juce::jmax (0, got);
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::atomic<juce::int64>& bytesRead;
};

class PlayerFormatsConformance : public ::testing::TestWithParam<Conformance>
{
};

TEST_P (PlayerFormatsConformance, ReadsWhatTheReferenceDecoderReadsAndSeeksExactly)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto source = makeSource (folder, c.shape);
    const auto file = folder.file (juce::String ("file.") + c.extension);
    ASSERT_TRUE (bash (c.make, source, file)) << c.make;

    const auto reader = openThroughThePlayer (file);

    // Refused only where the reference decoder refuses it as well.
    if (reader == nullptr && c.reference == Reference::flac)
    {
        EXPECT_NE (runCommand ({ "flac", "-t", "-s", file.getFullPathName() }), 0) << "flac -t accepts what the player refused";
        return;
    }
    ASSERT_NE (reader, nullptr);

    const auto reference = referenceDecode (c.reference, file, (int) reader->numChannels, (int) reader->bitsPerSample);
    ASSERT_GT (reference.getNumSamples(), 0) << "the reference decoder read nothing";
    ASSERT_EQ (reader->lengthInSamples, reference.getNumSamples());

    juce::AudioBuffer<float> ours ((int) reader->numChannels, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&ours, 0, ours.getNumSamples(), 0, true, true));

    float worst = 0.0f;
    for (int ch = 0; ch < ours.getNumChannels(); ++ch)
        for (int i = 0; i < ours.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (ours.getSample (ch, i) - reference.getSample (ch, i)));
    EXPECT_LE (worst, c.tolerance);

    // Reads at random positions give what the sequential read gave. MPEG audio restarts
    // its synthesis filter after a seek, so the sums round differently: within 1e-6 there.
    const float seekTolerance = c.reference == Reference::mpg123 ? 1e-6f : 0.0f;
    juce::Random random (16);
    juce::AudioBuffer<float> chunk (ours.getNumChannels(), 4096);
    for (int i = 0; i < 16; ++i)
    {
        const int start = random.nextInt (ours.getNumSamples() - 1);
        const int count = 1 + random.nextInt (juce::jmin (4096, ours.getNumSamples() - start) - 1);
        reader->read (&chunk, 0, count, start, true, true);

        float seekWorst = 0.0f;
        for (int ch = 0; ch < ours.getNumChannels(); ++ch)
            for (int s = 0; s < count; ++s)
                seekWorst = std::max (seekWorst, std::abs (chunk.getSample (ch, s) - ours.getSample (ch, start + s)));
        ASSERT_LE (seekWorst, seekTolerance) << "read " << i << " of " << count << " at " << start;
    }

    // At the end of playback the transport reads on past the last sample: silence, without
    // going back through the file (codecs that seek by decoding would decode all of it again).
    std::atomic<juce::int64> bytesRead { 0 };
    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);
    const auto counted = PlayerFormats::createReaderFor (formats, std::make_unique<CountingInputStream> (file.createInputStream(), bytesRead));
    ASSERT_NE (counted, nullptr);
    const int lastBlockStart = juce::jmax (0, ours.getNumSamples() - 100);
    counted->read (&ours, 0, lastBlockStart, 0, true, true);
    const auto afterWholeFile = bytesRead.load();
    juce::AudioBuffer<float> pastTheEnd (ours.getNumChannels(), 512);
    for (int block = 0; block < 8; ++block)
    {
        pastTheEnd.applyGain (0.0f);
        pastTheEnd.setSample (0, 0, 1.0f);
        counted->read (&pastTheEnd, 0, 512, lastBlockStart + 512 * block, true, true);
        const int audible = block == 0 ? ours.getNumSamples() - lastBlockStart : 0;
        EXPECT_EQ (pastTheEnd.getMagnitude (audible, 512 - audible), 0.0f) << "block " << block;
    }
    const auto readPastTheEnd = bytesRead.load() - afterWholeFile;
    EXPECT_LT (readPastTheEnd, juce::jmin (file.getSize(), (juce::int64) 1 << 16));
}

TEST_P (PlayerFormatsConformance, DamagedCopiesAreRefusedOrReadWithinFullScale)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto source = makeSource (folder, c.shape);
    const auto file = folder.file (juce::String ("file.") + c.extension);
    ASSERT_TRUE (bash (c.make, source, file)) << c.make;

    juce::MemoryBlock original;
    file.loadFileAsData (original);
    const auto size = original.getSize();

    const struct
    {
        const char* name;
        std::function<juce::MemoryBlock()> damage;
    } variants[] = {
        { "cut short", [&]
          { return juce::MemoryBlock (original.getData(), size * 2 / 5); } },
        { "header lies", [&]
          {
              auto copy = original;
              for (size_t i = 20; i < 24 && i < size; ++i)
                  static_cast<char*> (copy.getData())[i] = (char) 0xff;
              return copy;
          } },
        { "foreign header in front", [&]
          {
              juce::MemoryBlock copy ("RIFF\0\0\0\0WAVEdata", 16);
              copy.append (original.getData(), size);
              return copy;
          } },
    };

    for (const auto& variant : variants)
    {
        const auto damaged = variant.damage();
        juce::AudioFormatManager formats;
        PlayerFormats::registerAll (formats);
        const auto reader = PlayerFormats::createReaderFor (
            formats, std::make_unique<juce::MemoryInputStream> (damaged.getData(), damaged.getSize(), false));

        if (reader == nullptr)
            continue; // the load ends in the alert

        // MPEG audio has no signature: frames behind another format's header are not taken for it.
        if (juce::String (variant.name) == "foreign header in front")
        {
            EXPECT_NE (reader->getFormatName(), "MP3 file");
        }

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) juce::jmin (reader->lengthInSamples, (juce::int64) 1 << 22));
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

        float peak = 0.0f;
        bool finite = true;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                finite = finite && std::isfinite (audio.getSample (ch, i));
                peak = std::max (peak, std::abs (audio.getSample (ch, i)));
            }

        EXPECT_TRUE (finite) << variant.name;
        EXPECT_LE (peak, 1.0f) << variant.name << ", read as " << reader->getFormatName();
    }
}

INSTANTIATE_TEST_SUITE_P (Encoders, PlayerFormatsConformance, ::testing::ValuesIn (conformances), CaseName {});

//==============================================================================
// Streams joined end to end, another format after the join: never played as garbage.

/** Joins the frames of FLAC file `second` (its metadata dropped) to the whole of `first`. */
#define JOIN_FLAC                                                                                                        \
    "python3 -c \"import sys\n"                                                                                          \
    "def split(p):\n b=open(p,'rb').read(); i=4\n while True:\n  last=b[i]&128; i+=4+int.from_bytes(b[i+1:i+4],'big')\n" \
    "  if last: return b[:i], b[i:]\n"                                                                                   \
    "open(sys.argv[3],'wb').write(b''.join(split(sys.argv[1]))+split(sys.argv[2])[1])\" first.flac second.flac $OUT"

struct FlacJoin
{
    const char* name;
    const char* first; // sox's format options of each part
    const char* second;
};

void PrintTo (const FlacJoin& c, std::ostream* os) { *os << c.name; }

class FlacChangingFormat : public ::testing::TestWithParam<FlacJoin>
{
};

TEST_P (FlacChangingFormat, PlaysWhatItsStreamInfoDeclaresUpToTheChange)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto joined = folder.file ("joined.flac");
    ASSERT_TRUE (bash (juce::String ("sox -n ") + c.first + " first.wav synth 1 sine 440 gain -6 && sox -n " + c.second
                           + " second.wav synth 1 sine 1000 gain -6 && flac -s -f -b 4096 first.wav -o first.flac && "
                           + "flac -s -f -b 4096 second.wav -o second.flac && " JOIN_FLAC,
                       joined, joined));

    const auto reader = openThroughThePlayer (joined);
    const auto alone = openThroughThePlayer (folder.file ("first.flac"));
    ASSERT_NE (reader, nullptr);
    ASSERT_NE (alone, nullptr);
    EXPECT_EQ (reader->sampleRate, alone->sampleRate);
    EXPECT_EQ (reader->numChannels, alone->numChannels);
    ASSERT_EQ (reader->lengthInSamples, alone->lengthInSamples);

    juce::AudioBuffer<float> ours ((int) reader->numChannels, (int) reader->lengthInSamples + 4096);
    juce::AudioBuffer<float> expected ((int) alone->numChannels, ours.getNumSamples());
    reader->read (&ours, 0, ours.getNumSamples(), 0, true, true);
    alone->read (&expected, 0, expected.getNumSamples(), 0, true, true);
    for (int ch = 0; ch < ours.getNumChannels(); ++ch)
        for (int i = 0; i < ours.getNumSamples(); ++i)
            ASSERT_EQ (ours.getSample (ch, i), expected.getSample (ch, i)) << ch << ", " << i;
}

INSTANTIATE_TEST_SUITE_P (Joins, FlacChangingFormat,
                          ::testing::Values (FlacJoin { "monoThenStereo", "-r 44100 -c 1 -b 16", "-r 44100 -c 2 -b 16" },
                                             FlacJoin { "stereoThenMono", "-r 44100 -c 2 -b 16", "-r 44100 -c 1 -b 16" },
                                             FlacJoin { "rateChanges", "-r 44100 -c 2 -b 16", "-r 48000 -c 2 -b 16" }),
                          CaseName {});

TEST (Mp3ChangingFormat, ARateChangeIsRefusedByEveryReader)
{
    // lame's files at 44.1 and then 48 kHz, glued: neither the MP3 reader nor the
    // catch-all may take it, so the load ends in the alert.
    TempFolder folder;
    const auto joined = folder.file ("joined.mp3");
    ASSERT_TRUE (bash ("sox -n -r 44100 -c 2 first.wav synth 1 sine 440 gain -6 && sox -n -r 48000 -c 2 second.wav synth 1 "
                       "sine 1000 gain -6 && lame --quiet first.wav first.mp3 && lame --quiet second.wav second.mp3 && "
                       "cat first.mp3 second.mp3 > $OUT",
                       joined, joined));
    EXPECT_EQ (openThroughThePlayer (joined), nullptr);
    EXPECT_NE (openThroughThePlayer (folder.file ("first.mp3")), nullptr);
}

} // namespace
