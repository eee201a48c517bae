#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace lumetra::test
{
/** Runs the message loop until the condition holds or the time is up. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

/** Runs the message loop for a while. */
void pump (int milliseconds);
} // namespace lumetra::test
