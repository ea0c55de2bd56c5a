#pragma once

#include "CaptureWriter.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class QDBusServiceWatcher;

// The chat client on the session bus: owns com.Skype.API, answers the attach handshake and the
// queries of a signed-in user, reports calls to the attached application through its Notify
// method, and writes the capture files that the application asks for.
class SimulatedClient : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.Skype.API")

public:
  enum class AttachAnswer { Grant, Deny, Offline };

  struct Options {
    QString userHandle = QStringLiteral("orvane.tester");
    QString fullName = QStringLiteral("Orvane Tester");
    QString mood = QStringLiteral("Testing the recorder");
    QString version = QStringLiteral("8.0.0.sim");
    AttachAnswer answer = AttachAnswer::Grant;
    int holdMs = 0;     // how long the answer to NAME is held back
    QString micWav;     // source of the local side instead of the synthetic voice
    QString outputWav;  // source of the far side
    QString copyDir;    // where copies of every capture go (empty: none)
    double speed = 1.0; // how many seconds of call pass in one second of real time
  };

  SimulatedClient(QDBusConnection bus, Options options, std::function<void(const QString&)> logReceived);
  ~SimulatedClient() override;

  // Exports /com/Skype and takes the name; false with a reason when the name is owned already.
  bool publish(QString& error);
  // Closes every capture and gives the name up, as a client that quits.
  void withdraw();

  bool attached() const { return m_attached; }
  void setAttachAnswer(AttachAnswer answer, int holdMs);
  void notify(const QString& line);
  void setUserStatus(const QString& word);

  bool hasCall(quint64 id) const { return m_calls.count(id) != 0; }
  void startCall(quint64 id, const QString& partner, bool incoming);
  // Sends the status line; a status that ends the call closes its captures first.
  void setCallStatus(quint64 id, const QString& word);
  void setCallDuration(quint64 id, qint64 seconds);
  void tickCallDuration(quint64 id);
  int openCaptures(quint64 id) const;
  // The call's captures start over, as a client that rewrites its files does.
  void restartCaptures(quint64 id);

  const QStringList& received() const { return m_received; }
  double speed() const { return m_options.speed; }

public slots:
  Q_SCRIPTABLE QString Invoke(const QString& command);

private:
  struct Capture {
    std::unique_ptr<CaptureWriter> writer;
    QElapsedTimer clock;
  };
  struct Call {
    QString partner;
    bool incoming = true;
    QString status;
    qint64 duration = 0;
    std::map<QString, Capture> captures; // by side: SET_OUTPUT, SET_CAPTURE_MIC
  };

  QString answer(const QString& command, const QString& sender, std::function<void()>& followUp);
  QString answerGet(const QStringList& words);
  QString alterCall(const QString& command);
  void reply(const QDBusMessage& request, const QString& text);
  void attachTo(const QString& sender);
  void pumpCaptures();
  void closeCapture(Call& call, const QString& side);
  void closeCaptures(Call& call);
  std::unique_ptr<SampleSource> sourceFor(const QString& side) const;

  QDBusConnection m_bus;
  Options m_options;
  std::function<void(const QString&)> m_logReceived;
  QStringList m_received;
  QString m_client; // unique bus name of the application that asked to attach
  bool m_attached = false;
  bool m_published = false;
  QString m_userStatus = QStringLiteral("ONLINE");
  std::map<quint64, Call> m_calls;
  QTimer m_pump;
  QDBusServiceWatcher* m_clientWatcher = nullptr;
};
