#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Turns Unix signals into a Qt signal on the main thread. The handler only writes the signal's
// number into a socket pair (the one async-signal-safe way out of a handler); the event loop reads
// it. One watcher serves the process, so every window or headless shell that wants signals
// connects to the same object.
class UnixSignalWatcher : public QObject {
  Q_OBJECT
public:
  static UnixSignalWatcher& instance();

  // Routes these signals to received(); calling it again adds more.
  void watch(std::initializer_list<int> numbers);
  // Puts the default action back for these signals.
  void restoreDefault(std::initializer_list<int> numbers);

signals:
  void received(int signal);

private:
  UnixSignalWatcher();
  void readPending();

  QSocketNotifier* m_notifier = nullptr;
};
