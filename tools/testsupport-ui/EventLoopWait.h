#pragma once

// Event-loop waits for widget tests and for the tools that drive the desktop program.
#include <functional>

// Runs the event loop until the condition holds or the time is up; answers the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Runs the event loop for a while, for work that must NOT happen.
void spinEventLoop(int ms);
