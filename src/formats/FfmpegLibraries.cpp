#include "FfmpegLibraries.h"

#include <dlfcn.h>

#define LUMETRA_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY (major)

const char* const FfmpegLibraries::avutilSoname = LUMETRA_SONAME (avutil, LIBAVUTIL_VERSION_MAJOR);
const char* const FfmpegLibraries::avcodecSoname = LUMETRA_SONAME (avcodec, LIBAVCODEC_VERSION_MAJOR);
const char* const FfmpegLibraries::avformatSoname = LUMETRA_SONAME (avformat, LIBAVFORMAT_VERSION_MAJOR);

#undef LUMETRA_SONAME

const FfmpegLibraries* FfmpegLibraries::shared()
{
    // Kept to the end on purpose, as the libraries are.
    static const FfmpegLibraries* const libraries = open (avutilSoname, avcodecSoname, avformatSoname).release();
    return libraries;
}

std::unique_ptr<FfmpegLibraries> FfmpegLibraries::open (const juce::String& avutilName, const juce::String& avcodecName,
                                                        const juce::String& avformatName)
{
    std::unique_ptr<FfmpegLibraries> libraries (new FfmpegLibraries());

    // Local: FFmpeg's symbols must not stand in for those of any library loaded later.
    // libavformat needs libavcodec and libavutil: the order their dependencies go.
    for (auto [handle, name] : { std::pair { &libraries->avutil, &avutilName }, std::pair { &libraries->avcodec, &avcodecName },
                                 std::pair { &libraries->avformat, &avformatName } })
        if ((*handle = dlopen (name->toRawUTF8(), RTLD_NOW | RTLD_LOCAL)) == nullptr)
            return nullptr;

#define LUMETRA_FFMPEG_FIND(library, function)                                                              \
    libraries->function = reinterpret_cast<decltype (&::function)> (dlsym (libraries->library, #function)); \
    if (libraries->function == nullptr)                                                                     \
        return nullptr;

    LUMETRA_FFMPEG_FUNCTIONS (LUMETRA_FFMPEG_FIND)
#undef LUMETRA_FFMPEG_FIND

    // Damaged files are an expected input: the decoders' complaints are not ours to print.
    libraries->av_log_set_level (AV_LOG_QUIET);
    return libraries;
}
