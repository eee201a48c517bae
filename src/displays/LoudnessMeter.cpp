#include "LoudnessMeter.h"

#include "TruePeakMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>

struct LoudnessMeter::State
{
    // Measured here on the message thread, so libebur128 may keep every block's energy
    // (about 2 MB an hour) and read a steady -23 dBFS sine as -23.0 exactly; its histogram
    // mode, which allocates nothing, rounds to a tenth of a bin and read -22.95. The true
    // peak is ours (TruePeakMeter): libebur128's own oversampling was most of its time.
    explicit State (double rate)
        : meter (ebur128_init (2, (unsigned long) std::lround (rate),
                               EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA))
    {
        truePeak.prepare (rate);
    }

    ~State() { ebur128_destroy (&meter); }

    ebur128_state* meter;
    TruePeakMeter truePeak;
    bool heardAnything = false;
    double maxMomentary = -std::numeric_limits<double>::infinity();
    double maxShortTerm = -std::numeric_limits<double>::infinity();
    int overs = 0;
    bool aboveFullScale = false; // the last frame measured was
    std::deque<HistoryPoint> history;
    int64_t historyPushed = 0;
    double framesSincePoint = 0.0;
    std::array<double, 30> tenths {}; // the energy of each tenth of a second, the last 3 s
    size_t nextTenth = 0;

    JUCE_DECLARE_NON_COPYABLE (State)
};

LoudnessMeter::LoudnessMeter() = default;

LoudnessMeter::~LoudnessMeter()
{
    stopTimer();
}

void LoudnessMeter::prepare (double newSampleRate, double fifoSeconds)
{
    sampleRate = newSampleRate;
    const int capacity = juce::jmax (2, (int) std::ceil (fifoSeconds * juce::jmax (1.0, sampleRate)));
    frames.assign ((size_t) capacity * 2, 0.0f);
    frameFifo.setTotalSize (capacity);
    // A header per block of at least 16 frames.
    headers.assign ((size_t) (capacity / 16 + 2), Header {});
    headerFifo.setTotalSize ((int) headers.size());
    dropped = 0;
    lastHeardEndMs = silenceMeasuredMs = 0.0;
    kept.clear();
    spare.clear();
    reset();
    startTimer (updateIntervalMs);
}

void LoudnessMeter::push (const juce::AudioBuffer<float>& block, double presentationMs) noexcept
{
    const int numFrames = block.getNumSamples();
    if (numFrames <= 0 || frames.empty() || block.getNumChannels() == 0)
        return;

    const float* left = block.getReadPointer (0);
    const float* right = block.getReadPointer (juce::jmin (1, block.getNumChannels() - 1));
    // Silence (a Stop's, the rest after a file's end) is sent as its length alone.
    const auto isZero = [] (float x)
    { return x == 0.0f; };
    const bool silent = std::all_of (left, left + numFrames, isZero) && std::all_of (right, right + numFrames, isZero);

    if ((! silent && frameFifo.getFreeSpace() < numFrames) || headerFifo.getFreeSpace() < 1)
    {
        ++dropped;
        return;
    }

    if (! silent)
        writeFrames (left, right, numFrames);

    // After the frames: the reader takes a block only once its header is there.
    const auto scope = headerFifo.write (1);
    headers[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = { presentationMs, numFrames, silent };
}

void LoudnessMeter::writeFrames (const float* left, const float* right, int numFrames) noexcept
{
    int done = 0;
    {
        const auto scope = frameFifo.write (numFrames);
        for (auto [start, count] : { std::pair { scope.startIndex1, scope.blockSize1 },
                                     std::pair { scope.startIndex2, scope.blockSize2 } })
        {
            for (int i = 0; i < count; ++i, ++done)
            {
                frames[(size_t) (start + i) * 2] = left[done];
                frames[(size_t) (start + i) * 2 + 1] = right[done];
            }
        }
    }
}

void LoudnessMeter::drain()
{
    while (headerFifo.getNumReady() > 0)
    {
        Header header {};
        {
            const auto scope = headerFifo.read (1);
            header = headers[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        }

        Kept block { header.presentationMs, {} };
        if (! spare.empty())
        {
            block.interleaved = std::move (spare.back());
            spare.pop_back();
        }
        block.interleaved.resize ((size_t) header.numFrames * 2);

        if (header.silent)
        {
            std::fill (block.interleaved.begin(), block.interleaved.end(), 0.0f);
        }
        else
        {
            const auto scope = frameFifo.read (header.numFrames);
            std::copy_n (frames.begin() + scope.startIndex1 * 2, scope.blockSize1 * 2, block.interleaved.begin());
            std::copy_n (frames.begin() + scope.startIndex2 * 2, scope.blockSize2 * 2,
                         block.interleaved.begin() + scope.blockSize1 * 2);
        }

        // Rendered again, or after a restart: what it replaces was never heard.
        if (block.presentationMs > 0.0)
            while (! kept.empty() && kept.back().presentationMs >= block.presentationMs)
            {
                recycle (kept.back());
                kept.pop_back();
            }

        kept.push_back (std::move (block));
    }
}

void LoudnessMeter::update (double nowMs)
{
    drain();

    while (! kept.empty() && kept.front().presentationMs <= nowMs)
    {
        auto& block = kept.front();
        measure (block);
        if (block.presentationMs > 0.0)
        {
            lastHeardEndMs = block.presentationMs + 1000.0 * (double) (block.interleaved.size() / 2) / sampleRate;
            silenceMeasuredMs = 0.0;
        }
        recycle (block);
        kept.pop_front();
    }

    if (kept.empty())
        measureSilenceUntil (nowMs);
}

void LoudnessMeter::measureSilenceUntil (double nowMs)
{
    // Only after sound stamped with when it is heard: without a clock, blocks come
    // as they come and a pause between them says nothing.
    if (lastHeardEndMs <= 0.0 || state == nullptr || ! state->heardAnything
        || nowMs - lastHeardEndMs < silenceAfterMs)
        return;

    const double untilMs = std::min (nowMs - lastHeardEndMs, 1000.0 * silenceSeconds);
    auto framesDue = (int64_t) ((untilMs - silenceMeasuredMs) * sampleRate / 1000.0);
    if (framesDue <= 0)
        return;

    silenceMeasuredMs += 1000.0 * (double) framesDue / sampleRate;
    Kept silence { 0.0, spare.empty() ? std::vector<float>() : std::move (spare.back()) };
    if (! spare.empty())
        spare.pop_back();

    while (framesDue > 0)
    {
        const auto n = (size_t) std::min<int64_t> (framesDue, 4800);
        silence.interleaved.assign (n * 2, 0.0f);
        measure (silence);
        framesDue -= (int64_t) n;
    }
    recycle (silence);
}

void LoudnessMeter::recycle (Kept& block)
{
    spare.push_back (std::move (block.interleaved));
}

void LoudnessMeter::measure (const Kept& block)
{
    if (state == nullptr || state->meter == nullptr)
        return;

    const auto numFrames = block.interleaved.size() / 2;
    // Added in pieces that end on each tenth of a second heard, where a point is taken.
    const double framesPerPoint = historyStepSeconds * sampleRate;
    for (size_t done = 0; done < numFrames;)
    {
        const auto toPoint = (size_t) std::max (1.0, std::ceil (framesPerPoint - state->framesSincePoint));
        const auto n = std::min (numFrames - done, toPoint);
        ebur128_add_frames_float (state->meter, block.interleaved.data() + 2 * done, n);
        done += n;
        state->framesSincePoint += (double) n;
        if (state->framesSincePoint >= framesPerPoint)
        {
            state->framesSincePoint -= framesPerPoint;
            takePoint();
        }
    }

    const float ceiling = juce::Decibels::decibelsToGain ((float) ceilingDbtp);
    const bool belowCeiling = state->truePeak.getPeak() <= ceiling;
    state->truePeak.process (block.interleaved.data(), (int) numFrames);
    state->heardAnything = true;

    // An over is a run of samples above full scale, in either channel.
    bool sampleOver = false;
    for (size_t frame = 0; frame < numFrames; ++frame)
    {
        const bool above = std::abs (block.interleaved[2 * frame]) > 1.0f || std::abs (block.interleaved[2 * frame + 1]) > 1.0f;
        if (above && ! state->aboveFullScale)
            ++state->overs, sampleOver = true;
        state->aboveFullScale = above;
    }

    // The true peak passing the ceiling is one more, unless a sample's over already said so.
    if (belowCeiling && state->truePeak.getPeak() > ceiling && ! sampleOver)
        ++state->overs;
}

void LoudnessMeter::takePoint()
{
    // The momentary and short-term loudness every tenth of a second, as meters update
    // them, from the energy of each tenth: libebur128 sums its whole window at each ask,
    // which for the short-term after every block was most of the meter's time. Four and
    // thirty tenths are exactly its windows (the first 3 s count silence before the load,
    // as it does).
    double tenth = 0.0;
    const auto energyOf = [] (double lufs)
    { return std::isfinite (lufs) ? std::pow (10.0, (lufs + 0.691) / 10.0) : 0.0; };
    const auto lufsOf = [] (double energy)
    { return energy > 0.0 ? 10.0 * std::log10 (energy) - 0.691 : -std::numeric_limits<double>::infinity(); };

    auto& tenths = state->tenths;
    tenths[state->nextTenth] = ebur128_loudness_window (state->meter, 100, &tenth) == EBUR128_SUCCESS ? energyOf (tenth) : 0.0;
    state->nextTenth = (state->nextTenth + 1) % tenths.size();

    double momentaryEnergy = 0.0, shortTermEnergy = 0.0;
    for (size_t i = 0; i < tenths.size(); ++i)
    {
        const auto e = tenths[(state->nextTenth + i) % tenths.size()];
        shortTermEnergy += e;
        if (i >= tenths.size() - 4)
            momentaryEnergy += e;
    }
    const double momentary = lufsOf (momentaryEnergy / 4.0), shortTerm = lufsOf (shortTermEnergy / (double) tenths.size());
    state->maxMomentary = std::max (state->maxMomentary, momentary);
    state->maxShortTerm = std::max (state->maxShortTerm, shortTerm);

    state->history.push_back ({ momentary, shortTerm });
    ++state->historyPushed;
    if ((double) state->history.size() > historySeconds / historyStepSeconds)
        state->history.pop_front();
}

void LoudnessMeter::timerCallback()
{
    update (juce::Time::getMillisecondCounterHiRes());
}

void LoudnessMeter::reset()
{
    // libebur128 has no reset of its own: a new state, made here, where it is read.
    state = sampleRate > 0.0 ? std::make_unique<State> (sampleRate) : nullptr;
}

LoudnessMeter::Reading LoudnessMeter::getReading() const
{
    Reading reading;
    if (state == nullptr || state->meter == nullptr || ! state->heardAnything)
        return reading;

    auto* meter = state->meter;
    double value = 0.0;
    if (ebur128_loudness_momentary (meter, &value) == EBUR128_SUCCESS)
        reading.momentary = value;
    if (ebur128_loudness_shortterm (meter, &value) == EBUR128_SUCCESS)
        reading.shortTerm = value;
    if (ebur128_loudness_global (meter, &value) == EBUR128_SUCCESS)
        reading.integrated = value;
    // A range needs gated blocks to span: with no integrated loudness there is none.
    if (std::isfinite (reading.integrated) && ebur128_loudness_range (meter, &value) == EBUR128_SUCCESS)
        reading.range = value;

    const double peak = state->truePeak.getPeak();
    reading.truePeak = peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
    reading.maxMomentary = state->maxMomentary;
    reading.maxShortTerm = state->maxShortTerm;
    reading.overs = state->overs;
    return reading;
}

const std::deque<LoudnessMeter::HistoryPoint>& LoudnessMeter::getHistory() const noexcept
{
    static const std::deque<HistoryPoint> none;
    return state != nullptr ? state->history : none;
}

int64_t LoudnessMeter::getHistoryPushed() const noexcept
{
    return state != nullptr ? state->historyPushed : 0;
}

LoudnessMeter::Standing LoudnessMeter::standingOf (const Reading& reading, std::optional<double> targetLufs)
{
    Standing standing;
    standing.hasTarget = targetLufs.has_value() && std::isfinite (reading.integrated) && reading.integrated >= absoluteGateLufs;
    standing.onTarget = standing.hasTarget && std::abs (reading.integrated - *targetLufs) <= onTargetLu + 1e-9;
    standing.overCeiling = std::isfinite (reading.truePeak) && reading.truePeak > ceilingDbtp;
    standing.over = reading.overs > 0 || standing.overCeiling;
    return standing;
}

juce::StringArray LoudnessMeter::describe (const Reading& reading, std::optional<double> targetLufs)
{
    // Below the absolute gate a loudness is silence, however small the residue that gave
    // it (the low-pass's tail after a Stop read -1009 LUFS); below the meters' floor, a
    // peak likewise. Until something passed the gate, nothing has been heard to measure.
    const bool heardSignal = std::isfinite (reading.integrated);
    const auto line = [heardSignal] (const char* name, double value, double floor, const char* unit)
    {
        if (! std::isfinite (value) || value < floor)
            return juce::String (name) + (heardSignal ? " no signal" : " no signal yet");
        return juce::String (name) + " " + juce::String (value, 1) + " " + unit;
    };

    auto integrated = line ("Integrated", reading.integrated, absoluteGateLufs, "LUFS");
    if (standingOf (reading, targetLufs).hasTarget)
    {
        // Rounded as shown, and never "-0.0".
        const double difference = std::round ((reading.integrated - *targetLufs) * 10.0) / 10.0 + 0.0;
        integrated << " (" << (difference >= 0.0 ? "+" : "") << juce::String (difference, 1) << " LU)";
    }

    return { line ("Momentary", reading.momentary, absoluteGateLufs, "LUFS"),
             line ("Short-term", reading.shortTerm, absoluteGateLufs, "LUFS"),
             integrated,
             line ("Range", reading.range, 0.0, "LU"),
             line ("True peak", reading.truePeak, peakFloorDb, "dBTP") };
}

juce::StringArray LoudnessMeter::describeMaxima (const Reading& reading)
{
    const auto line = [] (const char* name, double value)
    {
        if (! std::isfinite (value) || value < absoluteGateLufs)
            return juce::String (name) + " none";
        return juce::String (name) + " " + juce::String (value, 1) + " LUFS";
    };

    return { line ("Max momentary", reading.maxMomentary), line ("Max short-term", reading.maxShortTerm),
             reading.overs > 0 ? "Overs " + juce::String (reading.overs) : juce::String ("Overs none") };
}
