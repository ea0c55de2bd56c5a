#include "app/HeadlessRecorder.h"

#include "app/ApplicationCallService.h"

#include "config/ConfigObject.h"
#include "events/EventNames.h"
#include "platform/DBusSkypeAPI.h"
#include "platform/QueuedWork.h"
#include "platform/UnixSignalWatcher.h"
#include "recording/CallManager.h"
#include "recording/RecordSaver.h"
#include "recording/SkypeCallObject.h"
#include "skype/SkypeObject.h"
#include "util/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kQuitPollMs = 20;
// The stop commands of recordings ended by a quit get this long to reach the client.
constexpr int kCommandFlushPolls = 150;

const char* attachText(std::int64_t value) {
  const auto status = attachStatusFromPayload(value);
  if (status == AttachStatus::Attached)
    return "attached";
  if (status == AttachStatus::NotAttached)
    return "not attached";
  return "not granted";
}
} // namespace

bool HeadlessRecorder::requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kOption) == 0)
      return true;
  }
  return false;
}

HeadlessRecorder::HeadlessRecorder(SkypeObject& link, CallManager& calls, DBusSkypeAPI& api,
                                   ApplicationCallService& applications, QObject* parent)
    : QObject(parent), m_link(link), m_calls(calls), m_api(api), m_applications(applications) {
  m_quitPoll.setInterval(kQuitPollMs);
  connect(&m_quitPoll, &QTimer::timeout, this, &HeadlessRecorder::waitBeforeQuit);
}

HeadlessRecorder::~HeadlessRecorder() {
  UnixSignalWatcher::instance().restoreDefault({SIGINT, SIGTERM, SIGHUP, SIGUSR1});
}

void HeadlessRecorder::start() {
  m_observers.add(observeEvent(EventName::AttachSkypeStatus, [](const EventPayload& payload) {
    const std::int64_t status = payload.integer(EventKey::AttachStatus).value_or(-1);
    logLine("Attach status " + std::to_string(status) + " (" + attachText(status) + ")");
  }));
  // Start and stop are posted before the call's recording flag changes: look once the loop is back.
  auto report = [this](const EventPayload&) { QueuedWork::later(this, [this] { reportRecordings(); }); };
  m_observers.add(observeEvent(EventName::StartRecord, report));
  m_observers.add(observeEvent(EventName::StopRecord, report));
  m_observers.add(observeEvent(EventName::SaveRecordResult, [](const EventPayload& payload) {
    // Save threads post this; the log takes one whole line at a time.
    logLine("Saved file: " + payload.text(EventKey::FileName).value_or(std::string()) + " (result " +
            std::to_string(payload.integer(EventKey::Result).value_or(0)) + ")");
  }));

  UnixSignalWatcher& watcher = UnixSignalWatcher::instance();
  connect(&watcher, &UnixSignalWatcher::received, this, &HeadlessRecorder::onSignal);
  watcher.watch({SIGINT, SIGTERM, SIGHUP, SIGUSR1});

  ConfigObject& config = ConfigObject::shareObj();
  logLine("Recording without a window into " + config.getRecordPath() + " (mode " +
          (config.recordMode() == RecordMode::Automatic ? "automatic" : "manual") + ")");
  m_applications.start();
  if (config.callSource() == CallSource::ApplicationsOnly)
    logLine("Recording the calls of applications only: the client is not asked to attach");
  else
    m_link.connect();
}

void HeadlessRecorder::onSignal(int number) {
  if (number == SIGUSR1)
    toggleRecording();
  else
    shutdown();
}

void HeadlessRecorder::toggleRecording() {
  if (m_stopping)
    return;
  m_calls.toggleRecordingOfUnfinishedCall();
}

void HeadlessRecorder::reportRecordings() {
  // A call whose save is over may have left the registry before this runs: what is not recording
  // now has stopped.
  std::set<std::uint64_t> recording;
  std::vector<std::string> started;
  for (const auto& call : m_calls.callList()) {
    if (!call->isRecording())
      continue;
    const std::uint64_t id = call->callid();
    recording.insert(id);
    if (m_recording.count(id) == 0)
      started.push_back("Recording started: call " + std::to_string(id) + " (" + call->stamp() + ")");
  }
  for (const std::uint64_t id : m_recording) {
    if (recording.count(id) == 0)
      logLine("Recording stopped: call " + std::to_string(id));
  }
  for (const auto& line : started)
    logLine(line);
  m_recording = std::move(recording);
}

void HeadlessRecorder::shutdown() {
  if (m_stopping)
    return;
  m_stopping = true;
  logLine("Quitting: saving what was recorded");
  // Nothing the client captured is lost: a running recording is stopped and saved like any other.
  for (const auto& call : m_calls.callList()) {
    if (call->isRecording())
      call->stopRecord();
  }
  m_calls.stopOtherRecording();
  m_quitPolls = 0;
  m_quitPoll.start();
}

void HeadlessRecorder::waitBeforeQuit() {
  ++m_quitPolls;
  if (m_api.pendingCalls() > 0 && m_quitPolls < kCommandFlushPolls)
    return;
  if (RecordSaver::runningCount() > 0)
    return;
  m_quitPoll.stop();
  reportRecordings();
  QCoreApplication::exit(0);
}

int runHeadlessRecorder(QCoreApplication& app, DBusSkypeAPI& api) {
  if (!QDBusConnection::sessionBus().isConnected()) {
    logLine("No session bus: the recorder cannot reach a client");
    return 1;
  }
  ApplicationCallService applications;
  HeadlessRecorder recorder(SkypeObject::SkypeManager(), CallManager::SingleCallManager(), api, applications);
  recorder.start();
  const int result = app.exec();
  RecordSaver::waitForAll();
  return result;
}
