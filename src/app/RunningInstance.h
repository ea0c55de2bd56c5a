#pragma once

#include <QObject>

// The desktop program's name on the session bus. The first start owns it; a second start finds it
// taken, asks the running program to show its window and ends, so one recorder runs per user.
class RunningInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orvane_recorder.Recorder")

public:
  static constexpr const char* kServiceName = "org.orvane_recorder.Recorder";
  static constexpr const char* kObjectPath = "/org/orvane_recorder/Recorder";
  static constexpr const char* kRaiseMethod = "Raise";

  enum class Claim {
    Owned,        // this process is the running program now
    OtherRunning, // another start owns the name
    NoBus         // no session bus: the lock file alone keeps a second recorder out
  };

  explicit RunningInstance(QObject* parent = nullptr);

  Claim claim();
  // Asks the running program to show its window; true when it answered.
  static bool raiseRunning();

public slots:
  // Called over the bus by a second start.
  Q_SCRIPTABLE void Raise();

signals:
  void raiseRequested();
};
