#include "app/SaveNotifier.h"

#include "audio/CaptureInput.h"
#include "audio/TrailerFile.h"
#include "config/ConfigObject.h"
#include "events/EventNames.h"
#include "platform/QueuedWork.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

#include <unistd.h>

namespace {
const std::vector<LocalizedText> kNotifierTexts{
    {"notify_saved_title", "Recording saved", "录音已保存"},
    // %1 is the call partner, %2 the call's length.
    {"notify_saved", "Recording with %1 saved, %2", "与 %1 的通话录音已保存,时长 %2"},
    {"notify_show", "Show", "显示"},
    {"notify_failed_title", "Recording not saved", "录音未能保存"},
    // %1 is the reason.
    {"notify_failed", "A recording could not be saved: %1", "无法保存录音:%1"},
    {"notify_reason_folder", "the folder %1 cannot be written to.", "无法写入文件夹 %1。"},
    {"notify_reason_capture", "its capture file %1 is missing or damaged.",
     "其录音临时文件 %1 丢失或已损坏。"},
    {"notify_reason_write", "the file %1 could not be written; the disk may be full.",
     "无法写入文件 %1,磁盘可能已满。"},
};

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kApplicationName = "Orvane Recorder";
constexpr const char* kIconName = "orvane-recorder";
constexpr const char* kShowAction = "show";
constexpr const char* kDefaultAction = "default"; // a click on the notification itself
// The service's own default time before a notification closes.
constexpr int kServiceTimeout = -1;

// 0:07, 12:04, 1:02:09.
QString lengthText(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(0, seconds);
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = (seconds / 60) % 60;
  const QString tail = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
  if (hours > 0)
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(tail);
  return QStringLiteral("%1:%2").arg(minutes).arg(tail);
}
} // namespace

SaveNotifier::SaveNotifier(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)) {
  if (!m_env.config)
    m_env.config = &ConfigObject::shareObj();
  if (!m_env.center)
    m_env.center = &EventCenter::defaultCenter();
  m_lang.applyTexts(texts(), m_env.config->applang());
  m_env.bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                    QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
  m_env.bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                    QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
  // Saves finish on their own threads.
  m_observers.add(m_env.center->addObserver(EventName::SaveRecordResult, [this](const EventPayload& payload) {
    QueuedWork::nowOrLater(this, [this, payload] { onSaveRecordResult(payload); });
  }));
}

SaveNotifier::~SaveNotifier() {
  m_observers.clear();
}

const std::vector<LocalizedText>& SaveNotifier::texts() {
  return kNotifierTexts;
}

QString SaveNotifier::text(const char* key) const {
  return QString::fromStdString(m_lang.text(key));
}

void SaveNotifier::onSaveRecordResult(const EventPayload& payload) {
  if (!m_env.config->notifications())
    return;
  const bool saved = payload.integer(EventKey::Result).value_or(0) == 1;
  const QString path = QString::fromStdString(payload.text(EventKey::FileName).value_or(std::string()));
  if (!saved) {
    notify(text("notify_failed_title"), text("notify_failed").arg(failureReason(payload)), QString());
    return;
  }
  QString partner;
  std::int64_t seconds = 0;
  if (const std::optional<RecordInfo> record = TrailerFile::readRecordFile(path.toStdString())) {
    partner = QString::fromStdString(record->partnerId().value_or(std::string()));
    seconds = record->callduration();
  }
  if (partner.isEmpty())
    partner = QFileInfo(path).completeBaseName();
  notify(text("notify_saved_title"), text("notify_saved").arg(partner, lengthText(seconds)), path);
}

QString SaveNotifier::failureReason(const EventPayload& payload) const {
  const QString target = QString::fromStdString(payload.text(EventKey::FileName).value_or(std::string()));
  const QString folder = QFileInfo(target).absolutePath();
  if (!QFileInfo(folder).isDir() || ::access(folder.toLocal8Bit().constData(), W_OK) != 0)
    return text("notify_reason_folder").arg(folder);
  for (const char* key : {EventKey::InFileName, EventKey::OutFileName}) {
    const std::string capture = payload.text(key).value_or(std::string());
    if (!capture.empty() && !CaptureInput(capture).problem().empty())
      return text("notify_reason_capture").arg(QString::fromStdString(capture));
  }
  return text("notify_reason_write").arg(target);
}

void SaveNotifier::notify(const QString& summary, const QString& body, const QString& path) {
  // A service that shows markup in the body would read "&" or "<" of a partner's name or a folder
  // as markup: such a name shows wrongly or empties the text. Asked each time, as the service can
  // be replaced while the program runs.
  const QDBusMessage question =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(m_env.bus.asyncCall(question), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, summary, body, path](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusPendingReply<QStringList> capabilities = *done;
            const bool markup =
                !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
            sendNotification(summary, markup ? body.toHtmlEscaped() : body, path);
          });
}

void SaveNotifier::sendNotification(const QString& summary, const QString& body, const QString& path) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  const QStringList actions{QString::fromLatin1(kDefaultAction), text("notify_show"),
                            QString::fromLatin1(kShowAction), text("notify_show")};
  call << QString::fromLatin1(kApplicationName) << uint{0} << QString::fromLatin1(kIconName) << summary
       << body << actions << QVariantMap{} << kServiceTimeout;
  auto* watcher = new QDBusPendingCallWatcher(m_env.bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<uint> reply = *done;
    if (reply.isError()) {
      emit notifyAnswered(false);
      return;
    }
    m_paths.insert(reply.value(), path);
    emit notifyAnswered(true);
  });
}

void SaveNotifier::onActionInvoked(uint id, const QString& action) {
  const auto found = m_paths.constFind(id);
  if (found == m_paths.constEnd())
    return; // another program's notification
  if (action != QLatin1String(kShowAction) && action != QLatin1String(kDefaultAction))
    return;
  if (m_env.showRecording)
    m_env.showRecording(found.value());
}

void SaveNotifier::onNotificationClosed(uint id, uint) {
  m_paths.remove(id);
}
