#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// A client on the test bus: owns com.Skype.API, keeps every command it is given and answers each
// through a function of the test. A null answer holds the reply back until release() or fail().
class FakeSkypeClient : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.Skype.API")

public:
  using Answer = std::function<QString(const QString& command)>;

  FakeSkypeClient(QDBusConnection bus, Answer answer);
  ~FakeSkypeClient() override;

  bool publish();
  void withdraw();
  void release(const QString& text);
  void fail(const QString& errorName);
  bool holding() const { return m_held.type() != QDBusMessage::InvalidMessage; }
  // Calls Notify on the connection that sent the last command.
  void notify(const QString& line);

  QStringList commands;
  QString lastSender;

public slots:
  Q_SCRIPTABLE QString Invoke(const QString& command);

private:
  QDBusConnection m_bus;
  Answer m_answer;
  QDBusMessage m_held;
  bool m_published = false;
};
