#pragma once

#include "events/EventCenter.h"

#include <QObject>
#include <QTimer>

#include <memory>

class ApplicationCallRecorder;
class PulseAudioServer;

// The calls of other applications in the running program: the sound server link and the recorder
// of application calls, polled on the main thread, with the client's process told to it while the
// client is attached.
class ApplicationCallService : public QObject {
  Q_OBJECT

public:
  explicit ApplicationCallService(QObject* parent = nullptr);
  ~ApplicationCallService() override;

  // Starts watching (as the settings say) and polling.
  void start();
  // The quit: stops and saves a running recording and watches no more.
  void shutdown();
  ApplicationCallRecorder& recorder() { return *m_recorder; }

  // The user's login name: the own handle of an application's call.
  static std::string loginName();

private:
  void updateClientProcess(std::int64_t attachStatus);

  std::unique_ptr<PulseAudioServer> m_server;
  std::unique_ptr<ApplicationCallRecorder> m_recorder;
  EventObserverBag m_observers;
  QTimer m_poll;
};
