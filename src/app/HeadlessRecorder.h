#pragma once

#include "events/EventCenter.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <set>

class ApplicationCallService;
class CallManager;
class DBusSkypeAPI;
class QCoreApplication;
class SkypeObject;

// The recorder without a window: follows the client's calls and records them as the desktop program
// does (automatic or manual mode as the settings say), writing one log line for every attach change,
// recording start and stop and finished file. SIGUSR1 acts as the record button; SIGINT and SIGTERM
// stop running recordings, so what was captured is saved, and quit once every save has finished.
class HeadlessRecorder : public QObject {
  Q_OBJECT

public:
  static constexpr const char* kOption = "--headless";
  static bool requested(int argc, char** argv);

  HeadlessRecorder(SkypeObject& link, CallManager& calls, DBusSkypeAPI& api,
                   ApplicationCallService& applications, QObject* parent = nullptr);
  ~HeadlessRecorder() override;

  // Observes the events, installs the signal handlers and asks the client to attach.
  void start();
  // What the record button does: stops the running recording, or starts one of the first unfinished
  // client call, or of an application's call (the whole output when none is detected).
  void toggleRecording();
  // Stops running recordings, lets their stop commands reach the client, waits for every running
  // save, then ends the event loop.
  void shutdown();

private:
  void reportRecordings();
  void onSignal(int number);
  void waitBeforeQuit();

  SkypeObject& m_link;
  CallManager& m_calls;
  DBusSkypeAPI& m_api;
  ApplicationCallService& m_applications;
  EventObserverBag m_observers;
  std::set<std::uint64_t> m_recording; // calls reported as recording
  bool m_stopping = false;
  QTimer m_quitPoll;
  int m_quitPolls = 0;
};

// Runs the recorder without a window until SIGINT or SIGTERM; the platform services and the client
// link over `api` are wired before.
int runHeadlessRecorder(QCoreApplication& app, DBusSkypeAPI& api);
