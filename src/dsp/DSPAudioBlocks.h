#pragma once

#include "ChainHistory.h"
#include "DSPProcessBase.h"
#include "displays/LevelMeterComponent.h"
#include "displays/LoudnessMeter.h"
#include "displays/SpectrumComponent.h"
#include "displays/StereoCorrelationComponent.h"
#include "timing/BlockPresentation.h"
#include "timing/ReplayableSource.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <vector>

/** The processing hub: pulls the transport, runs the chain in place and feeds the
    displays it owns. Lives for one loaded file; the panel builds a new one per load.

    It keeps what it pulled for its last blocks (ChainHistory), so that the output can
    have them rendered again when a setting changes (ReplayableSource): the change is
    then heard as soon as the output can replace what it holds.
*/
struct DSPAudioBlocks : public juce::AudioSource,
                        public juce::dsp::ProcessorWrapper<DSPProcessBase>,
                        public ReplayableSource
{
    explicit DSPAudioBlocks (juce::AudioTransportSource* input);

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;

    /** Audio thread: under lock, pulls the transport, then runs the chain and the display
        taps on exactly the samples from startSample for numSamples. Without a transport,
        silence. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    /** Message thread: forgets the transport before it is deleted (a load that failed).
        Under lock, so that once it returns no block is pulling the transport. */
    void detachInput();

    /** Message thread, under the device's audio lock: while held, the hub renders
        silence without pulling the transport, so its read-ahead fills undisturbed. */
    void holdInput (bool shouldHold) noexcept { inputHeld = shouldHold; }

    /** Message thread, under the device's audio lock: while muted, the hub still pulls
        the transport (a stop's fade-out block comes) but renders and shows silence, with
        `positionShown` (seconds) as the position heard. */
    void muteOutput (bool shouldMute, float positionShown = 0.0f) noexcept
    {
        mutedPosition = positionShown;
        outputMuted = shouldMute;
    }

    /** Message thread, before the hub is attached: the player that pulls it, which knows
        when each block will be heard. Without one, results show at the next tick. */
    void setPresentationClock (const BlockPresentation* player) noexcept { clock = player; }

    /** Render thread, under lock: the last `numBlocks` blocks are rendered again next.
        The filters are first brought back to where they stood before the first of them,
        by running the blocks before it (up to `warmUpSeconds`) with their own settings. */
    bool renderAgain (double presentationMs, int numBlocks) override;
    void cancelRenderAgain() override;

    /** How much sound the hub keeps to render again: more than the output holds queued. */
    static constexpr double replayableSeconds = 0.6;
    /** How far back the filters are rerun to rebuild their state: a low-pass at 20 Hz
        forgets its start within 0.2 s to -190 dB, one at 5 Hz to -48 dB. */
    static constexpr double warmUpSeconds = 0.2;

    // Message thread (slider handlers); each takes lock for its own update only.
    void setVolume (float gain);
    void setLowPassCutoff (float hz);
    void setStereoWidth (float width);

    SpectrumComponent spectrum;
    LevelMeterComponent peakMeterLeft;
    LevelMeterComponent peakMeterRight;
    LevelMeterComponent rmsMeterLeft;
    LevelMeterComponent rmsMeterRight;
    StereoCorrelationComponent correlationMeter;
    /** Every block that is heard, silence included, as it is heard. */
    LoudnessMeter loudness;

    /** The displays, in the order the panel stacks them: the spectrum, the peak meters,
        the RMS meters, the correlation meter. */
    std::vector<juce::Component*> displays() noexcept;

    /** The level meters as they stand left to right: RMS L, peak L, peak R, RMS R. */
    const std::array<LevelMeterComponent*, 4>& levelMeters() const noexcept { return meterList; }

    /** What ticks for the displays: each display's timer and the loudness's update. */
    std::vector<juce::Timer*> displayTimers() noexcept;

    juce::CriticalSection lock;
    juce::AudioTransportSource* inputSource;

    /** The transport's position (seconds) at the start of each block, for the time the
        block is heard: the overview's cursor shows the sound, not the read-ahead. */
    PresentationQueue<1> heardPositions;

private:
    ChainHistory::Settings currentSettings() const noexcept;
    void applySettings (const ChainHistory::Settings& settings) noexcept;
    void feedDisplays (const juce::AudioBuffer<float>& range, double presentationMs, float position, bool muted) noexcept;

    /** Calls `visit` with each display, in the order of displays(): the one place they
        are named. */
    template <typename Visit>
    void visitDisplays (Visit&& visit)
    {
        visit (spectrum);
        visit (peakMeterLeft);
        visit (peakMeterRight);
        visit (rmsMeterLeft);
        visit (rmsMeterRight);
        visit (correlationMeter);
    }

    const std::array<LevelMeterComponent*, 4> meterList { &rmsMeterLeft, &peakMeterLeft, &peakMeterRight, &rmsMeterRight };

    ChainHistory history;
    // Render thread: the history's blocks still to render again, [replayNext, replayEnd).
    int replayNext = 0;
    int replayEnd = 0;
    // Where the filters are rerun, without touching the block being rendered.
    juce::AudioBuffer<float> warmUpBuffer;
    int warmUpBlocks = 0;

    const BlockPresentation* clock = nullptr;
    std::atomic<bool> inputHeld { false };
    std::atomic<bool> outputMuted { false };
    std::atomic<float> mutedPosition { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DSPAudioBlocks)
};
