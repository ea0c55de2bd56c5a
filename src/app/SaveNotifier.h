#pragma once

#include "config/TextTable.h"
#include "events/EventCenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <functional>

class ConfigObject;

// Tells the desktop when a recording is saved ("Recording with anna saved, 12:04", with an action
// that shows it in the window) and when a save fails, with the reason, through the notification
// service of the session bus (org.freedesktop.Notifications). Every call is asynchronous: a missing
// or hanging service costs nothing. The settings can turn the notifications off.
class SaveNotifier : public QObject {
  Q_OBJECT
public:
  struct Environment {
    ConfigObject* config = nullptr; // null: the process's settings
    EventCenter* center = nullptr;  // null: the process's event centre
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Brings the window to the front with the recording at path selected (empty: just the window).
    std::function<void(const QString& path)> showRecording;
  };

  explicit SaveNotifier(Environment environment, QObject* parent = nullptr);
  ~SaveNotifier() override;

  static const std::vector<LocalizedText>& texts();

  void onSaveRecordResult(const EventPayload& payload);
  // Notifications sent and not yet closed, by the service's id: the file each one shows.
  const QHash<uint, QString>& openNotifications() const { return m_paths; }

signals:
  // A notification went out (the service answered with its id) or could not.
  void notifyAnswered(bool delivered);

private slots:
  void onActionInvoked(uint id, const QString& action);
  void onNotificationClosed(uint id, uint reason);

private:
  void notify(const QString& summary, const QString& body, const QString& path);
  void sendNotification(const QString& summary, const QString& body, const QString& path);
  QString failureReason(const EventPayload& payload) const;
  QString text(const char* key) const;

  Environment m_env;
  TextTable m_lang;
  QHash<uint, QString> m_paths;
  EventObserverBag m_observers;
};
