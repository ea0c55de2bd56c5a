#include "platform/DBusSkypeAPI.h"

#include "platform/QueuedWork.h"
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QThread>

namespace {
// Replies of the client to the attach request.
const QString kGranted = QStringLiteral("OK");
const QString kSignedOut = QStringLiteral("CONNSTATUS OFFLINE");

constexpr std::uint32_t kAttachNo = 0;
constexpr std::uint32_t kAttachGranted = 1;
constexpr std::uint32_t kAttachRefused = 2;

QString replyText(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return QString();
  return reply.arguments().constFirst().toString();
}
} // namespace

DBusSkypeAPI::DBusSkypeAPI(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {
  m_exported =
      m_bus.registerObject(QString::fromLatin1(kNotifyPath), this, QDBusConnection::ExportScriptableSlots);
  m_watcher = new QDBusServiceWatcher(QString::fromLatin1(kClientService), m_bus,
                                      QDBusServiceWatcher::WatchForOwnerChange, this);
  QObject::connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                   [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                     m_ownerSignalled = true;
                     onOwnerChanged(oldOwner, newOwner);
                   });
  if (QDBusConnectionInterface* daemon = m_bus.interface())
    m_owner = daemon->serviceOwner(QString::fromLatin1(kClientService)).value();
  // The watcher's match rule reaches the bus asynchronously: a client that took its name in between
  // sends no signal we could see. The bus answers this query after the rule is in place, so comparing
  // its answer with what we know closes that gap. Qt may hand the answer on after signals the bus sent
  // later, so once a signal has come the answer is no news: applied, a stale one would report a client
  // that has just come as gone.
  QDBusMessage ownerQuery = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
  ownerQuery << QString::fromLatin1(kClientService);
  auto* ownerWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ownerQuery), this);
  QObject::connect(ownerWatcher, &QDBusPendingCallWatcher::finished, this, [this, ownerWatcher] {
    ownerWatcher->deleteLater();
    if (!m_ownerSignalled)
      reconcileOwner(replyText(ownerWatcher->reply()));
  });
}

void DBusSkypeAPI::reconcileOwner(const QString& owner) {
  // A copy: onOwnerChanged replaces m_owner before it looks at the old owner.
  const QString known = m_owner;
  if (owner != known)
    onOwnerChanged(known, owner);
}

DBusSkypeAPI::~DBusSkypeAPI() {
  if (m_exported)
    m_bus.unregisterObject(QString::fromLatin1(kNotifyPath));
}

void DBusSkypeAPI::setSkypeDelegate(SkypeAPIDelegate* delegate) {
  m_delegate = delegate;
}

void DBusSkypeAPI::onOwnThread(std::function<void()> work) {
  QueuedWork::nowOrLater(this, std::move(work));
}

void DBusSkypeAPI::connect() {
  onOwnThread([this] {
    const quint64 generation = m_generation;
    if (!isSkypeRunning()) {
      deliverLater([](SkypeAPIDelegate& d) { d.skypeAttachResponse(kAttachNo); });
      return;
    }
    const std::string name = m_delegate ? m_delegate->clientApplicationName() : std::string();
    invokeAsync(QStringLiteral("NAME ") + QString::fromStdString(name), m_attachTimeoutMs,
                [this, generation](const QDBusMessage& reply) { onAttachName(reply, generation); });
  });
}

void DBusSkypeAPI::onAttachName(const QDBusMessage& reply, quint64 generation) {
  const QString text = replyText(reply);
  std::uint32_t code = kAttachRefused;
  if (generation != m_generation || reply.type() != QDBusMessage::ReplyMessage || text == kSignedOut)
    code = kAttachNo;
  if (text == kGranted && code != kAttachNo) {
    m_peer = reply.service();
    invokeAsync(QStringLiteral("PROTOCOL %1").arg(kProtocol), m_attachTimeoutMs,
                [this, generation](const QDBusMessage& protocolReply) {
                  onAttachProtocol(protocolReply, generation);
                });
    return;
  }
  deliverLater([code](SkypeAPIDelegate& d) { d.skypeAttachResponse(code); });
}

void DBusSkypeAPI::onAttachProtocol(const QDBusMessage& reply, quint64 generation) {
  const bool granted = generation == m_generation && reply.type() == QDBusMessage::ReplyMessage;
  deliverLater(
      [granted](SkypeAPIDelegate& d) { d.skypeAttachResponse(granted ? kAttachGranted : kAttachNo); });
}

void DBusSkypeAPI::disconnect() {
  onOwnThread([this] {
    ++m_generation;
    m_peer.clear();
  });
}

void DBusSkypeAPI::sendSkypeCommand(const std::string& command) {
  const QString text = QString::fromStdString(command);
  onOwnThread([this, text] {
    const quint64 generation = m_generation;
    invokeAsync(text, -1, [this, generation](const QDBusMessage& reply) {
      const QString line = replyText(reply);
      if (generation == m_generation && !line.isEmpty())
        deliverLine(line);
    });
  });
}

void DBusSkypeAPI::invokeAsync(const QString& command, int timeoutMs, Reply done) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kClientService), QString::fromLatin1(kClientPath),
                                     QString::fromLatin1(kClientInterface), QStringLiteral("Invoke"));
  call << command;
  // Never start a client through bus activation: the recorder only joins one that runs.
  call.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, timeoutMs), this);
  ++m_pendingCalls;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this, watcher, done = std::move(done)](QDBusPendingCallWatcher*) {
                     --m_pendingCalls;
                     watcher->deleteLater();
                     done(watcher->reply());
                   });
}

bool DBusSkypeAPI::isSkypeRunning() {
  QDBusConnectionInterface* bus = m_bus.interface();
  return bus && bus->isServiceRegistered(QString::fromLatin1(kClientService)).value();
}

bool DBusSkypeAPI::isSkypeAvailable() {
  return isSkypeRunning();
}

void DBusSkypeAPI::announceAvailabilityRequest() {
  m_bus.send(QDBusMessage::createSignal(QString::fromLatin1(kNotifyPath),
                                        QString::fromLatin1(kNotifyInterface),
                                        QStringLiteral("SKSkypeAPIAvailabilityRequest")));
}

void DBusSkypeAPI::announceAttachRequest(const std::string& applicationName) {
  QDBusMessage signal =
      QDBusMessage::createSignal(QString::fromLatin1(kNotifyPath), QString::fromLatin1(kNotifyInterface),
                                 QStringLiteral("SKSkypeAPIAttachRequest"));
  signal << QString::fromStdString(applicationName);
  m_bus.send(signal);
}

void DBusSkypeAPI::Notify(const QString& line) {
  if (!calledFromDBus())
    return;
  if (m_peer.isEmpty() || message().service() != m_peer || line.isEmpty())
    return;
  deliverLine(line);
}

void DBusSkypeAPI::onOwnerChanged(const QString& oldOwner, const QString& newOwner) {
  if (newOwner == m_owner)
    return; // already reported through the owner query
  m_owner = newOwner;
  if (!oldOwner.isEmpty()) {
    if (oldOwner == m_peer)
      m_peer.clear();
    deliverLater([](SkypeAPIDelegate& d) { d.skypeBecameUnavailable(); });
  }
  if (!newOwner.isEmpty())
    deliverLater([](SkypeAPIDelegate& d) { d.skypeBecameAvailable(); });
}

void DBusSkypeAPI::deliverLine(const QString& line) {
  const std::string text = line.toStdString();
  deliverLater([text](SkypeAPIDelegate& d) { d.skypeNotificationReceived(text); });
}

void DBusSkypeAPI::deliverLater(std::function<void(SkypeAPIDelegate&)> callback) {
  m_pending.push_back(std::move(callback));
  if (m_drainScheduled)
    return;
  m_drainScheduled = true;
  QueuedWork::later(this, [this] { drain(); });
}

void DBusSkypeAPI::drain() {
  m_drainScheduled = false;
  // Callbacks may queue more (a connect without a client answers at once); those follow in turn.
  while (!m_pending.empty()) {
    auto callback = std::move(m_pending.front());
    m_pending.pop_front();
    if (m_delegate)
      callback(*m_delegate);
  }
}
