#pragma once

#include "skype/SkypeAPI.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QDBusServiceWatcher;

// The chat client's desktop API over the session bus. The client owns com.Skype.API and answers
// Invoke(command) at /com/Skype; it reports to the attached application by calling Notify(line) on
// /com/Skype/Client, interface com.Skype.API.Client, which this object exports. Every call to the
// client is asynchronous, and everything the delegate hears (attach responses, replies, notifications,
// the client coming and going) is queued and handed on from the event loop, in arrival order.
class DBusSkypeAPI : public QObject, public SkypeAPI, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.Skype.API.Client")

public:
  static constexpr const char* kClientService = "com.Skype.API";
  static constexpr const char* kClientPath = "/com/Skype";
  static constexpr const char* kClientInterface = "com.Skype.API";
  static constexpr const char* kNotifyPath = "/com/Skype/Client";
  static constexpr const char* kNotifyInterface = "com.Skype.API.Client";
  static constexpr int kProtocol = 8;
  // The client may hold the answer to NAME while its user decides, so the attach waits long.
  static constexpr int kDefaultAttachTimeoutMs = 10 * 60 * 1000;

  explicit DBusSkypeAPI(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  ~DBusSkypeAPI() override;

  // False when the Notify object could not be exported (another one holds the path).
  bool isExported() const { return m_exported; }
  void setAttachTimeout(int milliseconds) { m_attachTimeoutMs = milliseconds; }
  // Calls to the client whose answer has not come back yet.
  int pendingCalls() const { return m_pendingCalls; }

  void setSkypeDelegate(SkypeAPIDelegate* delegate) override;
  void connect() override;
  void disconnect() override;
  void sendSkypeCommand(const std::string& command) override;
  // Both answer whether some program owns com.Skype.API (a quick query to the bus).
  bool isSkypeRunning() override;
  bool isSkypeAvailable() override;
  void announceAvailabilityRequest() override;
  void announceAttachRequest(const std::string& applicationName) override;

public slots:
  // Called by the client; lines from anyone but the client that granted the attach are dropped.
  Q_SCRIPTABLE void Notify(const QString& line);

private:
  using Reply = std::function<void(const QDBusMessage&)>;

  void invokeAsync(const QString& command, int timeoutMs, Reply done);
  void onAttachName(const QDBusMessage& reply, quint64 generation);
  void onAttachProtocol(const QDBusMessage& reply, quint64 generation);
  void onOwnerChanged(const QString& oldOwner, const QString& newOwner);
  void reconcileOwner(const QString& owner);
  void deliverLater(std::function<void(SkypeAPIDelegate&)> callback);
  void deliverLine(const QString& line);
  void drain();
  void onOwnThread(std::function<void()> work);

  QDBusConnection m_bus;
  SkypeAPIDelegate* m_delegate = nullptr;
  QDBusServiceWatcher* m_watcher = nullptr;
  bool m_exported = false;
  int m_attachTimeoutMs = kDefaultAttachTimeoutMs;
  QString m_peer;                // unique bus name of the client that granted the attach
  QString m_owner;               // owner of the client's name as last reported to the delegate
  bool m_ownerSignalled = false; // a change of the owner has come as a bus signal
  quint64 m_generation = 0;      // raised by disconnect: answers to earlier requests are void
  std::deque<std::function<void(SkypeAPIDelegate&)>> m_pending;
  bool m_drainScheduled = false;
  int m_pendingCalls = 0;
};
