#pragma once

#include "recording/RecordingRecovery.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class CallManager;
class ConfigObject;
class EventCenter;

// Saves what an earlier run of the recorder left in the temporary folder. start() decides, before
// the link attaches, which captures are taken; their saves begin once the event loop runs, when the
// program's observers of save results are in place. Captures still being written are looked at
// again on a timer until each has been saved or is gone.
class RecoveryService : public QObject {
  Q_OBJECT

public:
  // Shortens the quiet time (seconds) for end-to-end runs.
  static constexpr const char* kQuietSecondsVariable = "ORVANE_RECOVERY_QUIET_SECONDS";

  struct Environment {
    ConfigObject* config = nullptr; // empty members: the process's own
    EventCenter* events = nullptr;
    CallManager* calls = nullptr;
    std::optional<double> quietSeconds; // none: the variable, else the normal quiet time
  };

  RecoveryService();
  explicit RecoveryService(Environment environment, QObject* parent = nullptr);
  ~RecoveryService() override;

  void start();
  bool hasPending() const;
  int recheckIntervalMs() const;

  // The quiet time a value of the variable asks for; none for anything but a number >= 0.
  static std::optional<double> parseQuietSeconds(const char* text);

private:
  void hand(const RecordingRecovery::Recovered& recovered);
  void recheck();

  Environment m_env;
  std::unique_ptr<RecordingRecovery> m_recovery;
  RecordingRecovery::Sink m_pipeline;
  QTimer m_recheck;
};
