#include "app/RunningInstance.h"

#include "util/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <string>

RunningInstance::RunningInstance(QObject* parent) : QObject(parent) {}

RunningInstance::Claim RunningInstance::claim() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return Claim::NoBus;
  // The object first, so a second start that finds the name can already call it.
  if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
    logLine("Cannot export " + std::string(kObjectPath) + " on the session bus");
    return Claim::NoBus;
  }
  // Not queued: a start that does not get the name at once is the second one.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
    return Claim::Owned;
  bus.unregisterObject(kObjectPath);
  if (bus.interface()->isServiceRegistered(kServiceName).value())
    return Claim::OtherRunning;
  return Claim::NoBus;
}

bool RunningInstance::raiseRunning() {
  const QDBusMessage call =
      QDBusMessage::createMethodCall(kServiceName, kObjectPath, kServiceName, kRaiseMethod);
  return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

void RunningInstance::Raise() {
  logLine("Showing the window for a second start");
  emit raiseRequested();
}
