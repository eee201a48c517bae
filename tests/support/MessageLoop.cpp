/*
 * Runs JUCE's message loop from test code, so that queued messages and timers are handled while a
 * test waits. Call it on the message thread.
 */
#include "MessageLoop.h"

namespace lumetra::test
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The condition is tested before the clock, so one that already holds succeeds without
    // dispatching anything, even with a timeout of 0.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace lumetra::test
