/*
 * Replaces ALSA's error handler for the whole process with one that writes each message to
 * standard error as a single line, except those raised in snd_seq_hw_open.
 */
#include "AlsaErrorFilter.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// As alsa-lib's snd_lib_error_default (error.c) prints, but for the sequencer's open.
void printUnlessSequencerOpen (const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    if (function != nullptr && std::strcmp (function, "snd_seq_hw_open") == 0)
        return;

    va_list arguments;
    va_start (arguments, fmt);
    std::fprintf (stderr, "ALSA lib %s:%i:(%s) ", file, line, function);
    std::vfprintf (stderr, fmt, arguments);
    // An err of zero means there is no error code to spell out.
    if (err != 0)
        std::fprintf (stderr, ": %s", snd_strerror (err));
    std::fputc ('\n', stderr);
    va_end (arguments);
}
} // namespace

void AlsaErrorFilter::install()
{
    snd_lib_error_set_handler (printUnlessSequencerOpen);
}
