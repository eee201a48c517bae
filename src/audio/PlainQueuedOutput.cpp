/*
 * Both methods do the same: the change has finished when they return, and the scoped lock is
 * released even if it throws.
 */
#include "PlainQueuedOutput.h"

void PlainQueuedOutput::replaceQueuedSound (const std::function<void()>& change)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (deviceManager.getAudioCallbackLock());
    change();
}

void PlainQueuedOutput::renderQueuedSoundAgain (const std::function<void()>& change)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (deviceManager.getAudioCallbackLock());
    change();
}
