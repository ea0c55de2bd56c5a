/*
 * Runs a fake D-Bus service for tests: publish() exports this object and claims the service name,
 * and Invoke records each command and its sender and answers through the test's function. A null
 * answer holds the call so that release() or fail() can reply later, and notify() calls back
 * whichever connection sent the last command.
 */
#include "FakeSkypeClient.h"

#include <QDBusConnectionInterface>

FakeSkypeClient::FakeSkypeClient(QDBusConnection bus, Answer answer)
    : m_bus(std::move(bus)), m_answer(std::move(answer)) {}

FakeSkypeClient::~FakeSkypeClient() {
  withdraw();
}

bool FakeSkypeClient::publish() {
  // The service name is claimed only after the object is exported, because && stops at the first
  // failure; a failed export leaves the name unclaimed.
  m_published =
      m_bus.registerObject(QStringLiteral("/com/Skype"), this, QDBusConnection::ExportScriptableSlots) &&
      m_bus.registerService(QStringLiteral("com.Skype.API"));
  return m_published;
}

void FakeSkypeClient::withdraw() {
  if (!m_published)
    return;
  m_published = false;
  m_bus.unregisterService(QStringLiteral("com.Skype.API"));
  m_bus.unregisterObject(QStringLiteral("/com/Skype"));
}

QString FakeSkypeClient::Invoke(const QString& command) {
  commands << command;
  lastSender = message().service();
  const QString text = m_answer(command);
  if (text.isNull()) {
    // With a delayed reply, the null string returned below is not sent; the kept message is
    // answered later by release() or fail().
    setDelayedReply(true);
    m_held = message();
  }
  return text;
}

void FakeSkypeClient::release(const QString& text) {
  // Only one call is held at a time, since a second null answer overwrites m_held.
  m_bus.send(m_held.createReply(text));
  m_held = QDBusMessage();
}

void FakeSkypeClient::fail(const QString& errorName) {
  m_bus.send(m_held.createErrorReply(errorName, QStringLiteral("refused by the test")));
  m_held = QDBusMessage();
}

void FakeSkypeClient::notify(const QString& line) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(lastSender, QStringLiteral("/com/Skype/Client"),
                                     QStringLiteral("com.Skype.API.Client"), QStringLiteral("Notify"));
  call << line;
  m_bus.send(call);
}
