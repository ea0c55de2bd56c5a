#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class SimulatedClient;

// Plays a scenario: one command per line, fed from a file or, line by line, from standard input.
// Commands that wait (sleep, talk, wait-attach, wait-capture, expect) hold the lines after them back.
class ScenarioPlayer : public QObject {
  Q_OBJECT

public:
  // The scenario language, as --help shows it.
  static const char* const kLanguage;

  explicit ScenarioPlayer(SimulatedClient& client, QObject* parent = nullptr);

  // Adds lines to play; an unknown command or a bad argument stops the play with exit code 2.
  void feed(const QString& line);

signals:
  // The scenario ended with "quit" (code 0), a failed wait (3) or a bad line (2).
  void finished(int exitCode);

private:
  struct Step {
    int lineNumber = 0;
    QString text;
    QStringList words;
  };

  void play();
  // Runs one step; false when it waits.
  bool run(const Step& step);
  void waitFor(const QString& what, double seconds, std::function<bool()> condition);
  void poll();
  void fail(int code, const QString& reason);
  bool requireCall(const Step& step, quint64& id);
  static bool seconds(const QString& text, double& value);

  SimulatedClient& m_client;
  std::deque<Step> m_steps;
  int m_lineNumber = 0;
  bool m_stopped = false;
  double m_defaultWait = 30.0;
  int m_expectCursor = 0; // received lines before this index are spent by earlier expects

  std::function<bool()> m_condition; // the wait in progress
  QString m_waitingFor;
  QElapsedTimer m_waitClock;
  QElapsedTimer m_callClock;
  qint64 m_sleepEnd = -1; // on m_callClock, in ns: the end of the last sleep while sleeps follow each other
  qint64 m_waitLimitMs = 0;
  QTimer m_poll;
};
