#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <juce_core/juce_core.h>

#include <memory>

// Every FFmpeg function the catch-all reader calls, with the library it comes from.
#define LUMETRA_FFMPEG_FUNCTIONS(X)            \
    X (avutil, av_log_set_level)               \
    X (avutil, av_malloc)                      \
    X (avutil, av_free)                        \
    X (avutil, av_freep)                       \
    X (avutil, av_frame_alloc)                 \
    X (avutil, av_frame_free)                  \
    X (avutil, av_frame_unref)                 \
    X (avutil, av_sample_fmt_is_planar)        \
    X (avutil, av_get_packed_sample_fmt)       \
    X (avcodec, avcodec_alloc_context3)        \
    X (avcodec, avcodec_free_context)          \
    X (avcodec, avcodec_parameters_to_context) \
    X (avcodec, avcodec_open2)                 \
    X (avcodec, avcodec_send_packet)           \
    X (avcodec, avcodec_receive_frame)         \
    X (avcodec, av_packet_alloc)               \
    X (avcodec, av_packet_free)                \
    X (avcodec, av_packet_unref)               \
    X (avformat, avio_alloc_context)           \
    X (avformat, avio_context_free)            \
    X (avformat, avformat_alloc_context)       \
    X (avformat, avformat_open_input)          \
    X (avformat, avformat_close_input)         \
    X (avformat, avformat_find_stream_info)    \
    X (avformat, av_find_best_stream)          \
    X (avformat, av_read_frame)

/** FFmpeg's libraries, opened at run time. libavcodec maps its video codecs and a
    hundred libraries of theirs into the process, so they are opened only when a file
    reaches the catch-all reader, not at every start.

    Opened by the sonames of the headers this was built with, so the functions' types
    are those the libraries have. A library that is missing or lacks a function leaves
    the catch-all without FFmpeg: it refuses every file.
*/
class FfmpegLibraries
{
public:
    /** The libraries, opened the first time any thread asks and kept until the process
        ends; nullptr when they could not be opened. Any thread. */
    static const FfmpegLibraries* shared();

    /** Opens the three libraries by these names; nullptr unless each opens and has
        every function. What it opened stays loaded either way. */
    static std::unique_ptr<FfmpegLibraries> open (const juce::String& avutilName, const juce::String& avcodecName,
                                                  const juce::String& avformatName);

    /** The sonames the build's headers go with, such as "libavcodec.so.59". */
    static const char* const avutilSoname;
    static const char* const avcodecSoname;
    static const char* const avformatSoname;

#define LUMETRA_FFMPEG_MEMBER(library, function) decltype (&::function) function = nullptr;
    LUMETRA_FFMPEG_FUNCTIONS (LUMETRA_FFMPEG_MEMBER)
#undef LUMETRA_FFMPEG_MEMBER

private:
    FfmpegLibraries() = default;

    // dlopen's handles, never closed: FFmpeg is not made to be unloaded.
    void* avutil = nullptr;
    void* avcodec = nullptr;
    void* avformat = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FfmpegLibraries)
};
