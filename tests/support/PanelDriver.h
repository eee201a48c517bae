#pragma once

#include "MessageLoop.h"
#include "MouseEvents.h"
#include "PanelProbe.h"

#include <memory>

namespace lumetra::test
{
/** Owns a player panel and does what a user would: load, play, stop, drag. */
struct PanelDriver
{
    PanelDriver()
    {
        panel = std::make_unique<AudioPlayerComponent>();
        panel->setSize (900, 640);
    }

    ~PanelDriver()
    {
        panel.reset();
        pump (20);
    }

    bool load (const juce::File& file)
    {
        panel->fileChooserFinished ({ juce::URL (file) });
        finishLoading();
        return panel->readerSource != nullptr;
    }

    /** Waits while a chosen or dropped file is opened, then for the messages of its load
        (the slider resets, the overview's reset). */
    void finishLoading()
    {
        pumpUntil ([this]
                   { return ! panel->isLoading(); },
                   10000);
        pump (30);
    }

    bool waitForWaveform()
    {
        return pumpUntil ([this]
                          { return panel->thumbnailComponent.thumbnail.isFullyLoaded(); },
                          10000);
    }

    bool waitUntilStopped (int timeoutMs = 20000)
    {
        return pumpUntil ([this]
                          { return ! panel->isPlaying; },
                          timeoutMs);
    }

    void dragOverviewTo (int x)
    {
        panel->thumbnailComponent.mouseDrag (dragAt (panel->thumbnailComponent, (float) x, 80.0f));
    }

    double position() const { return panel->transportSource->getCurrentPosition(); }

    std::unique_ptr<AudioPlayerComponent> panel;
};
} // namespace lumetra::test
