#include "FileSpectrogram.h"

#include <juce_dsp/juce_dsp.h>

#include <fftw3.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace
{
/** FFTW's real transform of one size, with its buffers. It transforms a whole file
    several times faster than JUCE's own FFT, which alone took twice the reference
    decoder's time. Its planner is not thread-safe, and two jobs (one abandoned) may plan
    at once: only here is FFTW planned, under one lock. */
struct RealTransform
{
    explicit RealTransform (int n)
        : size (n),
          input (fftwf_alloc_real ((size_t) n)),
          output (fftwf_alloc_complex ((size_t) n / 2 + 1))
    {
        const std::scoped_lock planning (plannerLock());
        plan = fftwf_plan_dft_r2c_1d (n, input, output, FFTW_ESTIMATE);
    }

    ~RealTransform()
    {
        {
            const std::scoped_lock planning (plannerLock());
            fftwf_destroy_plan (plan);
        }
        fftwf_free (output);
        fftwf_free (input);
    }

    /** Gives `add` the power of each bin, 0 to size / 2, of what `input` holds. */
    template <typename Add>
    void transform (Add&& add)
    {
        fftwf_execute (plan);
        for (size_t k = 0; k <= (size_t) size / 2; ++k)
            add (k, (double) output[k][0] * output[k][0] + (double) output[k][1] * output[k][1]);
    }

    static std::mutex& plannerLock()
    {
        static std::mutex lock;
        return lock;
    }

    const int size;
    float* const input;
    fftwf_complex* const output;
    fftwf_plan plan;

    JUCE_DECLARE_NON_COPYABLE (RealTransform)
};
} // namespace

struct FileSpectrogram::Job
{
    Job (Channel c, int numColumns, int numRows)
        : channel (c),
          columns (numColumns),
          rows (numRows),
          linear ((size_t) numColumns * (size_t) numRows, 0),
          logarithmic ((size_t) numColumns * (size_t) numRows, 0)
    {
    }

    const Channel channel;
    const int columns, rows;
    // Column by column; a column is written whole before columnsDone passes it.
    std::vector<uint8_t> linear, logarithmic;
    std::atomic<int> columnsDone { 0 };
    std::atomic<bool> abandoned { false }, finished { false };
};

FileSpectrogram::~FileSpectrogram()
{
    // At the program's end the thread must not outlive what it uses (its reader's leak
    // counters among them): abandoned, it stops within a transform. A read that blocks
    // on the file is waited for no longer than a moment.
    clear();
    for (int waited = 0; threadsRunning().load() > 0 && waited < finishWaitMs; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

std::atomic<int>& FileSpectrogram::threadsRunning() noexcept
{
    // Those abandoned for a newer file too: each still holds a reader.
    static std::atomic<int> running { 0 };
    return running;
}

void FileSpectrogram::clear()
{
    if (job != nullptr)
        job->abandoned = true;
    job.reset();
}

void FileSpectrogram::start (OpenReader open, Channel newChannel, int columns, int rows)
{
    clear();
    channel = newChannel;
    job = std::make_shared<Job> (newChannel, juce::jmax (1, columns), juce::jmax (1, rows));

    // Detached: a file that blocks keeps only this thread waiting. It holds the job, so
    // the results outlive an abandonment that comes while it reads.
    ++threadsRunning();
    std::thread ([job = job, open = std::move (open)]
                 {
                     pthread_setname_np (pthread_self(), "Spectrogram");
                     compute (*job, open);
                     job->finished = true;
                     --threadsRunning(); })
        .detach();
}

int FileSpectrogram::getColumns() const noexcept
{
    return job != nullptr ? job->columns : 0;
}

int FileSpectrogram::getRows() const noexcept
{
    return job != nullptr ? job->rows : 0;
}

int FileSpectrogram::getColumnsDone() const noexcept
{
    return job != nullptr ? job->columnsDone.load (std::memory_order_acquire) : 0;
}

bool FileSpectrogram::isFinished() const noexcept
{
    return job != nullptr && job->finished.load();
}

uint8_t FileSpectrogram::levelAt (int column, int row, bool logarithmic) const noexcept
{
    if (job == nullptr || ! juce::isPositiveAndBelow (column, getColumnsDone()) || ! juce::isPositiveAndBelow (row, job->rows))
        return 0;

    const auto& cells = logarithmic ? job->logarithmic : job->linear;
    return cells[(size_t) column * (size_t) job->rows + (size_t) row];
}

double FileSpectrogram::frequencyOfRow (double row, int rows, bool logarithmic) noexcept
{
    const double position = (row + 0.5) / juce::jmax (1, rows);
    return logarithmic ? SpectrumComponent::logFrequencyAt (position) : position * SpectrumComponent::logHighHz;
}

void FileSpectrogram::compute (Job& job, const OpenReader& open)
{
    const auto reader = open != nullptr ? open() : nullptr;
    if (reader == nullptr || reader->lengthInSamples <= 0 || ! (reader->sampleRate > 0.0) || reader->numChannels == 0)
        return;

    const int size = transformSize;
    const auto bins = (size_t) size / 2 + 1;
    const double binHz = reader->sampleRate / size;
    const double length = (double) reader->lengthInSamples;
    const double framesPerColumn = length / job.columns;
    const bool twoChannels = reader->numChannels > 1;

    RealTransform fft (size);
    std::vector<float> window ((size_t) size, 1.0f);
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) size,
                                                              juce::dsp::WindowingFunction<float>::hann, false);
    juce::AudioBuffer<float> samples (2, size);
    std::vector<double> power (bins, 0.0);
    int transformsInColumn = 0;

    // A sine of amplitude A on a bin's centre has a magnitude of A x size / 4 under the
    // unnormalised Hann window: this brings it to its level in dBFS.
    const double dbOffset = 20.0 * std::log10 (4.0 / size);

    // The rows' bins on each axis: the highest bin within a row, or, where a row is
    // narrower than a bin, the power between the two bins about its centre.
    const auto cellOf = [&] (double low, double high)
    {
        const double nyquist = reader->sampleRate / 2.0;
        if (low >= nyquist)
            return 0.0;

        const auto first = (size_t) std::ceil (low / binHz);
        const auto last = std::min (bins - 1, (size_t) std::max (0.0, std::ceil (high / binHz) - 1.0));
        double p = 0.0;
        if (first <= last)
        {
            for (size_t k = first; k <= last; ++k)
                p = std::max (p, power[k]);
        }
        else
        {
            const double at = std::sqrt (low * high) / binHz;
            const auto below = std::min (bins - 2, (size_t) at);
            const double t = juce::jlimit (0.0, 1.0, at - (double) below);
            p = power[below] * (1.0 - t) + power[below + 1] * t;
        }
        return p;
    };

    const auto levelOf = [&] (double p)
    { return SpectrogramColours::levelOf (p > 0.0 ? 10.0 * std::log10 (p) + dbOffset : floorDb); };

    const auto finishColumn = [&] (int column)
    {
        for (auto& p : power)
            p /= juce::jmax (1, transformsInColumn);

        const auto cells = (size_t) column * (size_t) job.rows;
        for (int row = 0; row < job.rows; ++row)
        {
            const double linearLow = SpectrumComponent::logHighHz * row / job.rows;
            job.linear[cells + (size_t) row] = levelOf (cellOf (linearLow, linearLow + SpectrumComponent::logHighHz / job.rows));
            job.logarithmic[cells + (size_t) row] = levelOf (cellOf (SpectrumComponent::logFrequencyAt ((double) row / job.rows),
                                                                     SpectrumComponent::logFrequencyAt ((double) (row + 1) / job.rows)));
        }

        std::fill (power.begin(), power.end(), 0.0);
        transformsInColumn = 0;
        job.columnsDone.store (column + 1, std::memory_order_release);
    };

    // One transform of the samples from `start` (before the file's start or past its
    // end: silence), its power added to the column's.
    const auto addTransform = [&] (juce::int64 start)
    {
        reader->read (&samples, 0, size, start, true, twoChannels);
        const float* l = samples.getReadPointer (0);
        const float* r = samples.getReadPointer (twoChannels ? 1 : 0);

        // Both channels: the mean of their powers.
        const double share = job.channel == Channel::both ? 0.5 : 1.0;
        const auto transformOf = [&] (auto sample)
        {
            for (int i = 0; i < size; ++i)
                fft.input[i] = sample (i) * window[(size_t) i];
            fft.transform ([&] (size_t k, double p)
                           { power[k] += share * p; });
        };

        switch (job.channel)
        {
            case Channel::left:
                transformOf ([l] (int i)
                             { return l[i]; });
                break;
            case Channel::right:
                transformOf ([r] (int i)
                             { return r[i]; });
                break;
            case Channel::mid:
                transformOf ([l, r] (int i)
                             { return 0.5f * (l[i] + r[i]); });
                break;
            case Channel::side:
                transformOf ([l, r] (int i)
                             { return 0.5f * (l[i] - r[i]); });
                break;
            case Channel::both:
                transformOf ([l] (int i)
                             { return l[i]; });
                transformOf ([r] (int i)
                             { return r[i]; });
                break;
        }
        ++transformsInColumn;
    };

    if (framesPerColumn > maxTransformsPerColumn * size)
    {
        // A file of hours: as many transforms a column as bounds the work, spread evenly
        // over it.
        for (int column = 0; column < job.columns; ++column)
        {
            for (int t = 0; t < maxTransformsPerColumn; ++t)
            {
                if (job.abandoned)
                    return;
                addTransform ((juce::int64) ((column + (t + 0.5) / maxTransformsPerColumn) * framesPerColumn) - size / 2);
            }
            finishColumn (column);
        }
    }
    else if (framesPerColumn >= size)
    {
        // Every sample read once: back-to-back transforms, each in the column of its centre.
        int column = 0;
        for (juce::int64 start = 0; start < reader->lengthInSamples; start += size)
        {
            if (job.abandoned)
                return;

            const int of = juce::jmin (job.columns - 1, (int) ((double) (start + size / 2) / framesPerColumn));
            while (column < of)
                finishColumn (column++);
            addTransform (start);
        }
        while (column < job.columns)
            finishColumn (column++);
    }
    else
    {
        // Fewer transforms than columns: one a column, centred on it.
        for (int column = 0; column < job.columns; ++column)
        {
            if (job.abandoned)
                return;

            addTransform ((juce::int64) std::llround ((column + 0.5) * framesPerColumn) - size / 2);
            finishColumn (column);
        }
    }
}
