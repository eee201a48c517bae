/*
 * Rewinds at most once, then decodes forward to the target.
 */
#include "SeekByDecoding.h"

bool SeekByDecoding::seek (juce::int64 target, const Steps& steps)
{
    if (steps.isBehind (target) && ! steps.rewind())
        return false;

    // A step that neither advances nor returns false would loop here forever.
    while (! steps.hasReached (target))
        if (! steps.decodeTowards (target))
            return false;

    return true;
}
