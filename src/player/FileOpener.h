#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** Opens a chosen file off the message thread: a FIFO, slow network storage or a
    stalled disk can keep an open or a read waiting for as long as it likes, and the
    window must go on painting and answering meanwhile. Each open runs on a thread of
    its own, which nothing ever waits for: a newer open, or the opener's end, abandons
    it, and what it opens afterwards is dropped on its own thread.

    Only what is a regular file (or a URL that is not a local file) is opened: a FIFO,
    a device or a folder is refused at once.

    Message thread, except where a comment says otherwise. */
class FileOpener
{
public:
    /** A file opened: one reader for the playback and one for the overview (each read
        on its own thread), and what identifies this version of the file. */
    struct Opened
    {
        juce::URL url;
        std::unique_ptr<juce::AudioFormatReader> reader;
        std::unique_ptr<juce::AudioFormatReader> overviewReader;
        juce::int64 size = 0;
        juce::Time modified;
    };

    /** Called on the message thread with what was opened, or nullptr if the file
        could not be opened as audio. Never called for an abandoned open. */
    using Completion = std::function<void (std::unique_ptr<Opened>)>;

    FileOpener() = default;
    ~FileOpener();

    /** Starts opening `url`, abandoning an open still under way. */
    void open (const juce::URL& url, Completion completion);

    /** An open under way is forgotten: its completion never comes. */
    void abandon();

    /** Whether an open is under way. */
    bool isOpening() const noexcept { return current != nullptr; }

    /** Any thread: opens `url` on the calling thread, as an open does on its own. */
    static std::unique_ptr<Opened> openNow (const juce::URL& url);

    /** Any thread but the message thread: one more reader of `url`, buffered for reading
        it through from the start (the spectrogram's), or nullptr. */
    static std::unique_ptr<juce::AudioFormatReader> openForReadingThrough (const juce::URL& url);

private:
    struct Request
    {
        std::atomic<bool> abandoned { false };
        Completion completion;
    };

    std::shared_ptr<Request> current;

    JUCE_DECLARE_NON_COPYABLE (FileOpener)
};
