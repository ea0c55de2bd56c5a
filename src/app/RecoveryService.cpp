#include "app/RecoveryService.h"

#include "config/ConfigObject.h"
#include "events/EventCenter.h"
#include "platform/QueuedWork.h"
#include "recording/CallManager.h"
#include "recording/SkypeCallObject.h"
#include "util/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

std::optional<double> RecoveryService::parseQuietSeconds(const char* text) {
  if (!text || !*text)
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(value) || value < 0.0)
    return std::nullopt;
  return value;
}

RecoveryService::RecoveryService() : RecoveryService(Environment{}) {}

RecoveryService::RecoveryService(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)) {
  if (!m_env.config)
    m_env.config = &ConfigObject::shareObj();
  if (!m_env.events)
    m_env.events = &EventCenter::defaultCenter();
  if (!m_env.calls)
    m_env.calls = &CallManager::SingleCallManager();
  if (!m_env.quietSeconds) {
    const char* text = std::getenv(kQuietSecondsVariable);
    m_env.quietSeconds = parseQuietSeconds(text);
    if (text && !m_env.quietSeconds)
      logLine(std::string("Ignored ") + kQuietSecondsVariable + "=" + text + ": not a number of seconds");
  }
  connect(&m_recheck, &QTimer::timeout, this, &RecoveryService::recheck);
}

RecoveryService::~RecoveryService() = default;

int RecoveryService::recheckIntervalMs() const {
  // A shortened quiet time is looked at as often, so tests need not wait the full minute.
  const double quiet = m_env.quietSeconds.value_or(RecordingRecovery::kQuietSeconds);
  const double seconds = std::clamp(quiet, 0.2, static_cast<double>(RecordingRecovery::kRecheckSeconds));
  return static_cast<int>(seconds * 1000.0);
}

void RecoveryService::start() {
  ConfigObject& config = *m_env.config;
  m_pipeline = RecordingRecovery::pipelineSink(config, *m_env.events);
  RecordingRecovery::Environment environment;
  environment.tempFolder = config.getRecordTempPath();
  environment.recordFolder = config.getRecordPath();
  environment.save = [this](const RecordingRecovery::Recovered& recovered) { hand(recovered); };
  CallManager* calls = m_env.calls;
  environment.isOwned = [calls](const std::string& stamp) {
    const auto list = calls->callList();
    return std::any_of(list.begin(), list.end(),
                       [&stamp](const auto& call) { return call->isRecording() && call->stamp() == stamp; });
  };
  environment.quietSeconds = m_env.quietSeconds.value_or(RecordingRecovery::kQuietSeconds);
  m_recovery = std::make_unique<RecordingRecovery>(environment);
  m_recovery->recoverAtStart();
  if (m_recovery->hasPending()) {
    for (const std::string& stamp : m_recovery->pendingStamps())
      logLine("Interrupted recording still being written: " + stamp);
    m_recheck.start(recheckIntervalMs());
  }
}

bool RecoveryService::hasPending() const {
  return m_recovery && m_recovery->hasPending();
}

void RecoveryService::hand(const RecordingRecovery::Recovered& recovered) {
  // Queued: at start the loop is not running yet, and the observers of save results come later.
  QueuedWork::later(this, [this, recovered] { m_pipeline(recovered); });
}

void RecoveryService::recheck() {
  m_recovery->recheck();
  if (!m_recovery->hasPending())
    m_recheck.stop();
}
