#include "util/Log.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
LogSink& logSink() {
  static LogSink sink;
  return sink;
}
} // namespace

void logLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex());
  if (logSink()) {
    logSink()(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  logSink() = std::move(sink);
}
