#include "FileOpener.h"

#include "formats/OverviewAudioFormatReader.h"
#include "formats/PlayerFormats.h"

#include <pthread.h>
#include <sys/stat.h>

#include <thread>

namespace
{
std::unique_ptr<juce::InputStream> streamFor (const juce::URL& url)
{
    if (url.isLocalFile())
    {
        auto stream = std::make_unique<juce::FileInputStream> (url.getLocalFile());
        return stream->openedOk() ? std::move (stream) : nullptr;
    }

    return url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress));
}
// A FIFO would keep the open waiting for a writer, a device for ever: only files.
bool isRegularFile (const juce::URL& url, struct stat& info)
{
    return ! url.isLocalFile()
           || (::stat (url.getLocalFile().getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode));
}

std::unique_ptr<juce::InputStream> bufferedStreamFor (const juce::URL& url)
{
    // Read a few hundred bytes at a time, unbuffered that is a system call each, which
    // slow storage and a huge file both need fewer of.
    auto stream = streamFor (url);
    if (stream != nullptr)
        stream = std::make_unique<juce::BufferedInputStream> (stream.release(), 1 << 18, true);
    return stream;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> FileOpener::openForReadingThrough (const juce::URL& url)
{
    struct stat info
    {
    };
    if (! isRegularFile (url, info))
        return nullptr;

    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);
    return PlayerFormats::createReaderFor (formats, bufferedStreamFor (url));
}

FileOpener::~FileOpener()
{
    abandon();
}

void FileOpener::abandon()
{
    if (current != nullptr)
        current->abandoned = true;

    current.reset();
}

void FileOpener::open (const juce::URL& url, Completion completion)
{
    JUCE_ASSERT_MESSAGE_THREAD

    abandon();

    auto request = std::make_shared<Request>();
    request->completion = std::move (completion);
    current = request;

    std::thread ([this, request, url]
                 {
                     pthread_setname_np (pthread_self(), "File Opener");
                     auto opened = openNow (url);

                     // Dropped here, not on the message thread: closing a file may wait too.
                     if (request->abandoned)
                         return;

                     std::shared_ptr<Opened> result (std::move (opened));
                     // Not abandoned by the time it is delivered: the opener is still there.
                     juce::MessageManager::callAsync ([this, request, result]() mutable
                                                      {
                                                          if (request->abandoned)
                                                              return;

                                                          current.reset();
                                                          auto done = std::move (request->completion);
                                                          std::unique_ptr<Opened> handed;
                                                          if (result != nullptr)
                                                              handed = std::make_unique<Opened> (std::move (*result));
                                                          done (std::move (handed));
                                                      }); })
        .detach();
}

std::unique_ptr<FileOpener::Opened> FileOpener::openNow (const juce::URL& url)
{
    auto opened = std::make_unique<Opened>();
    opened->url = url;

    if (url.isLocalFile())
    {
        const auto file = url.getLocalFile();
        struct stat info
        {
        };

        if (! isRegularFile (url, info))
            return nullptr;

        opened->size = (juce::int64) info.st_size;
        opened->modified = file.getLastModificationTime();
    }

    // Formats of its own: the thread may outlive whoever asked.
    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);

    opened->reader = PlayerFormats::createReaderFor (formats, streamFor (url));
    if (opened->reader == nullptr)
        return nullptr;

    // The overview reads its points a few hundred bytes at a time.
    if (auto overview = PlayerFormats::createReaderFor (formats, bufferedStreamFor (url)))
        opened->overviewReader = std::make_unique<OverviewAudioFormatReader> (std::move (overview));

    return opened;
}
