#pragma once

#include <functional>
#include <string>

// One plain line per call on standard error; tests may redirect the lines to a sink of their own.
void logLine(const std::string& line);

using LogSink = std::function<void(const std::string&)>;
// Replaces the destination of log lines; an empty sink restores standard error.
void setLogSink(LogSink sink);
