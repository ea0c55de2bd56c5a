#include "app/ApplicationCallService.h"

#include "events/EventNames.h"
#include "platform/DBusSkypeAPI.h"
#include "platform/PulseAudioServer.h"
#include "recording/CallManager.h"
#include "skype/AttachStatus.h"
#include "soundserver/ApplicationCallRecorder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {
// The capture writer wants a tick at least every 100 ms.
constexpr int kPollMs = 100;
} // namespace

ApplicationCallService::ApplicationCallService(QObject* parent)
    : QObject(parent), m_server(std::make_unique<PulseAudioServer>()) {
  ApplicationCallRecorder::Environment environment;
  environment.server = m_server.get();
  environment.ownHandle = loginName();
  m_recorder = std::make_unique<ApplicationCallRecorder>(std::move(environment));
  CallManager::OtherCallSource source;
  source.isRecording = [this] { return m_recorder->isRecording(); };
  source.canRecord = [this] { return m_recorder->canRecord(); };
  source.toggle = [this] { m_recorder->toggleRecording(); };
  source.stop = [this] { shutdown(); };
  CallManager::SingleCallManager().setOtherCallSource(std::move(source));
  m_poll.setInterval(kPollMs);
  connect(&m_poll, &QTimer::timeout, this, [this] { m_recorder->poll(); });
}

ApplicationCallService::~ApplicationCallService() {
  CallManager::SingleCallManager().setOtherCallSource({});
  // The recorder's captures go before the server they belong to.
  m_recorder.reset();
}

void ApplicationCallService::start() {
  m_observers.add(observeEvent(EventName::AttachSkypeStatus, [this](const EventPayload& payload) {
    updateClientProcess(payload.integer(EventKey::AttachStatus).value_or(-1));
  }));
  m_recorder->poll();
  m_poll.start();
}

void ApplicationCallService::shutdown() {
  // No recording may start after the quit has stopped the last one.
  m_poll.stop();
  m_recorder->stopRecording();
}

void ApplicationCallService::updateClientProcess(std::int64_t attachStatus) {
  std::int64_t process = -1;
  if (attachStatusFromPayload(attachStatus) == AttachStatus::Attached) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const auto reply = bus ? bus->servicePid(DBusSkypeAPI::kClientService) : QDBusReply<uint>();
    if (reply.isValid()) {
      process = reply.value();
    }
  }
  m_recorder->setClientProcess(process);
}

std::string ApplicationCallService::loginName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  const char* user = getenv("USER");
  return user ? user : "";
}
