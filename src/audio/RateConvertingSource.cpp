#include "RateConvertingSource.h"

#include <soxr.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace
{
soxr_t createResampler (double inputRate, double outputRate, int numChannels)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Very high quality: 175 dB of image rejection and a flat band to 91 % of the lower
    // Nyquist frequency, linear phase.
    const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    soxr_error_t error = nullptr;
    auto* resampler = soxr_create (inputRate, outputRate, (unsigned) numChannels, &error, &io, &quality, nullptr);

    if (error != nullptr && resampler != nullptr)
    {
        soxr_delete (resampler);
        return nullptr;
    }

    return resampler;
}

bool isUsableRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0;
}
} // namespace

void RateConvertingSource::SoxrDeleter::operator() (soxr* resampler) const noexcept
{
    soxr_delete (resampler);
}

RateConvertingSource::RateConvertingSource (juce::PositionableAudioSource& inputToUse, double rateOfInput,
                                            double initialOutputRate, int channels)
    : input (inputToUse),
      inputRate (rateOfInput),
      outputRate (initialOutputRate),
      numChannels (juce::jmax (1, channels)),
      inputLength (inputToUse.getTotalLength()),
      inputChunk (numChannels, (int) chunkFrames),
      interleavedInput ((size_t) numChannels * chunkFrames),
      interleavedOutput ((size_t) numChannels * chunkFrames)
{
    configure (initialOutputRate);
}

RateConvertingSource::~RateConvertingSource() = default;

bool RateConvertingSource::canConvert (double rateOfInput, double rateOfOutput)
{
    if (! isUsableRate (rateOfInput) || ! isUsableRate (rateOfOutput))
        return false;

    if (rateOfInput == rateOfOutput)
        return true;

    if (juce::jmax (rateOfInput, rateOfOutput) / juce::jmin (rateOfInput, rateOfOutput) > maxRatio)
        return false;

    std::unique_ptr<soxr, SoxrDeleter> probe (createResampler (rateOfInput, rateOfOutput, 2));
    return probe != nullptr;
}

void RateConvertingSource::configure (double newOutputRate)
{
    outputRate = newOutputRate;
    resampler.reset();
    needsRestart = true;

    if (! isUsableRate (inputRate) || ! isUsableRate (outputRate) || inputRate == outputRate)
    {
        totalLength = inputLength;
        return;
    }

    resampler.reset (createResampler (inputRate, outputRate, numChannels));

    // The grid on which an input and an output sample fall at the same moment: restarting
    // on it keeps the converter's phase what it is in continuous playback. Rates with
    // fractions take the nearest whole ones for it (a phase off by well under a sample).
    const auto in = juce::jmax ((juce::int64) 1, (juce::int64) std::llround (inputRate));
    const auto out = juce::jmax ((juce::int64) 1, (juce::int64) std::llround (outputRate));
    const auto common = std::gcd (in, out);
    inputStep = in / common;
    outputStep = out / common;

    // The filter spans more input samples the more the input is above the output.
    const auto preroll = (juce::int64) std::ceil (prerollSamples * juce::jmax (1.0, inputRate / outputRate));
    restartBlocksBack = (preroll + inputStep - 1) / inputStep;

    // The converter buffers all it makes of each pull: at a high ratio a whole chunk of
    // input would be hundreds of chunks of output.
    inputPerPull = (size_t) juce::jlimit (1.0, (double) chunkFrames, std::ceil ((double) chunkFrames * inputRate / outputRate));

    // The last output sample is the last one before the input's end.
    if (inputLength <= std::numeric_limits<juce::int64>::max() / outputStep)
        totalLength = (inputLength * outputStep + inputStep - 1) / inputStep;
    else
        totalLength = (juce::int64) std::ceil ((double) inputLength * outputRate / inputRate);
}

void RateConvertingSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // Some sources rewind when prepared: read on from the same place after it.
    input.prepareToPlay (samplesPerBlockExpected, inputRate);

    if (! isUsableRate (sampleRate) || sampleRate == outputRate)
    {
        setNextReadPosition (nextPosition.load());
        needsRestart = true;
        return;
    }

    // A new device rate: the same moment of the file, counted in the new rate's samples.
    const auto seconds = (double) nextPosition.load() / outputRate;
    configure (sampleRate);
    setNextReadPosition ((juce::int64) std::llround (seconds * outputRate));
}

void RateConvertingSource::releaseResources()
{
    input.releaseResources();
}

void RateConvertingSource::setNextReadPosition (juce::int64 newPosition)
{
    newPosition = juce::jmax ((juce::int64) 0, newPosition);

    if (resampler == nullptr)
        input.setNextReadPosition (newPosition);
    else if (newPosition != nextPosition.load())
        needsRestart = true;

    nextPosition = newPosition;
}

juce::int64 RateConvertingSource::getNextReadPosition() const
{
    return nextPosition.load();
}

juce::int64 RateConvertingSource::getTotalLength() const
{
    // The input may end before the length it had (a file that failed while playing).
    const auto inputNow = input.getTotalLength();
    if (inputNow >= inputLength)
        return totalLength.load();

    const auto rate = outputRate.load();
    if (rate == inputRate || ! isUsableRate (rate))
        return inputNow;

    return (juce::int64) std::ceil ((double) juce::jmax ((juce::int64) 0, inputNow) * rate / inputRate);
}

void RateConvertingSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    if (resampler == nullptr)
    {
        if (isUsableRate (inputRate) && inputRate == outputRate)
            input.getNextAudioBlock (bufferToFill);
        else
            bufferToFill.clearActiveBufferRegion(); // a pair of rates the converter refused

        nextPosition += bufferToFill.numSamples;
        return;
    }

    if (needsRestart)
        restart();

    auto& buffer = *bufferToFill.buffer;
    int done = 0;

    while (done < bufferToFill.numSamples)
    {
        const auto wanted = juce::jmin (chunkFrames, (size_t) (bufferToFill.numSamples - done));
        const auto got = (int) convertInto (interleavedOutput.data(), wanted);

        if (got == 0)
            break;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* destination = buffer.getWritePointer (channel, bufferToFill.startSample + done);

            if (channel >= numChannels)
            {
                juce::FloatVectorOperations::clear (destination, got);
                continue;
            }

            const auto* source = interleavedOutput.data() + channel;
            for (int i = 0; i < got; ++i)
                destination[i] = source[(size_t) i * (size_t) numChannels];
        }

        done += got;
    }

    if (done < bufferToFill.numSamples)
        buffer.clear (bufferToFill.startSample + done, bufferToFill.numSamples - done);

    nextPosition += bufferToFill.numSamples;
}

void RateConvertingSource::restart()
{
    needsRestart = false;

    const auto position = nextPosition.load();
    const auto block = juce::jmax ((juce::int64) 0, position / outputStep - restartBlocksBack);
    auto toDrop = position - block * outputStep;

    soxr_clear (resampler.get());
    soxr_set_input_fn (
        resampler.get(), [] (void* self, soxr_in_t* data, size_t wanted) -> size_t
        { return static_cast<RateConvertingSource*> (self)->supplyInput (reinterpret_cast<const float**> (data), wanted); },
        this, inputPerPull);
    input.setNextReadPosition (block * inputStep);

    while (toDrop > 0)
    {
        const auto got = convertInto (interleavedOutput.data(), (size_t) juce::jmin ((juce::int64) chunkFrames, toDrop));

        if (got == 0)
            break;

        toDrop -= (juce::int64) got;
    }
}

size_t RateConvertingSource::convertInto (float* interleaved, size_t frames)
{
    size_t done = 0;

    while (done < frames)
    {
        const auto got = soxr_output (resampler.get(), interleaved + done * (size_t) numChannels, frames - done);

        if (got == 0)
            break;

        done += got;
    }

    return done;
}

size_t RateConvertingSource::supplyInput (const float** data, size_t wanted)
{
    // Never the end of input: past the file's end the reader gives silence, which lets the
    // converter's filter ring out; the transport stops at the length.
    const auto frames = (int) juce::jmin (wanted, inputPerPull);
    input.getNextAudioBlock (juce::AudioSourceChannelInfo (&inputChunk, 0, frames));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = inputChunk.getReadPointer (channel);
        auto* destination = interleavedInput.data() + channel;

        for (int i = 0; i < frames; ++i)
            destination[(size_t) i * (size_t) numChannels] = source[i];
    }

    *data = interleavedInput.data();
    return (size_t) frames;
}
