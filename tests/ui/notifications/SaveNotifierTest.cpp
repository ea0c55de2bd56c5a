#include "app/SaveNotifier.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventNames.h"
#include "support/FixedSystemInfo.h"
#include "support/RecordFiles.h"
#include "support/TempDir.h"
#include "ui/UiTestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// A session bus of the test's own, and on it, when asked, the test notification service.
class NotificationBus : public ::testing::Test {
protected:
  void SetUp() override {
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
    ASSERT_TRUE(m_daemon.waitForStarted(10000)) << "dbus-daemon cannot be started";
    while (!m_daemon.canReadLine())
      ASSERT_TRUE(m_daemon.waitForReadyRead(10000)) << "dbus-daemon printed no address";
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    m_connectionName = QStringLiteral("notifications-%1").arg(reinterpret_cast<quintptr>(this));
    bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, m_connectionName));
    ASSERT_TRUE(bus->isConnected());
    config = std::make_unique<ConfigObject>(std::make_shared<MemoryPreferencesStore>(), info);
    config->setApplang("en");
  }
  void TearDown() override {
    notifier.reset();
    bus.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
    stopService();
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
  }

  void stopService() {
    if (m_service.state() != QProcess::NotRunning) {
      m_service.terminate();
      m_service.waitForFinished(5000);
    }
  }

  void startService(bool markup = false) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_service.setProcessEnvironment(environment);
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The compiler names this file relative to the build folder, the test program's parent.
    const QString source =
        QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath(QStringLiteral(__FILE__));
    const QString script = QFileInfo(source).absolutePath() + "/notification_service.py";
    // Debian's Python, where python3-dbus and python3-gi are installed (not one a user put first).
    QStringList arguments{script, QString::fromStdString(log())};
    if (markup)
      arguments << QStringLiteral("markup");
    m_service.start(QStringLiteral("/usr/bin/python3"), arguments);
    ASSERT_TRUE(m_service.waitForStarted(10000));
    while (!m_service.canReadLine())
      ASSERT_TRUE(m_service.waitForReadyRead(10000)) << "the notification service did not start";
    ASSERT_EQ(m_service.readLine().trimmed(), "ready");
  }

  void makeNotifier() {
    SaveNotifier::Environment environment;
    environment.config = config.get();
    environment.center = &center;
    environment.bus = *bus;
    environment.showRecording = [this](const QString& path) { shown << path; };
    notifier = std::make_unique<SaveNotifier>(environment);
    QObject::connect(notifier.get(), &SaveNotifier::notifyAnswered,
                     [this](bool delivered) { answers << delivered; });
  }

  std::string log() const { return dir.file("notifications.jsonl"); }
  // The Notify calls the service received.
  QList<QJsonObject> received() const {
    QList<QJsonObject> calls;
    QFile file(QString::fromStdString(log()));
    if (!file.open(QIODevice::ReadOnly))
      return calls;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.isEmpty())
        calls << QJsonDocument::fromJson(line).object();
    }
    return calls;
  }

  void postSave(bool saved, const std::string& file, const std::string& capture = {}) {
    EventPayload payload;
    payload.set(EventKey::Result, saved);
    payload.set(EventKey::FileName, file);
    payload.set(EventKey::InFileName, capture);
    payload.set(EventKey::OutFileName, capture);
    center.post(EventName::SaveRecordResult, payload);
  }

  void invokeAction(uint id, const QString& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.orvane_recorder.TestNotifications"), QStringLiteral("InvokeAction"));
    call << id << key;
    EXPECT_EQ(bus->call(call).type(), QDBusMessage::ReplyMessage);
  }

  TempDir dir;
  FixedSystemInfo info;
  std::unique_ptr<ConfigObject> config;
  EventCenter center;
  std::unique_ptr<QDBusConnection> bus;
  std::unique_ptr<SaveNotifier> notifier;
  QList<bool> answers;
  QStringList shown;

private:
  QProcess m_daemon;
  QProcess m_service;
  QString m_address;
  QString m_connectionName;
};

std::string writeRecording(const std::string& path, const std::string& partner, std::int64_t seconds) {
  RecordFiles::Details details;
  details.partner = partner;
  details.duration = seconds;
  return RecordFiles::write(path, details);
}

TEST_F(NotificationBus, ASavedRecordingIsAnnouncedAndItsActionShowsIt) {
  startService();
  makeNotifier();
  const std::string file = writeRecording(dir.file("call.mp3"), "anna.k", 12 * 60 + 4);
  postSave(true, file);
  ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }));
  EXPECT_EQ(answers, QList<bool>{true});
  const QList<QJsonObject> calls = received();
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0]["app"].toString(), "Orvane Recorder");
  EXPECT_EQ(calls[0]["summary"].toString(), "Recording saved");
  EXPECT_EQ(calls[0]["body"].toString(), "Recording with anna.k saved, 12:04");
  EXPECT_TRUE(calls[0]["actions"].toVariant().toStringList().contains("show"));

  // The action names this notification's recording; another program's notification does nothing.
  const uint id = static_cast<uint>(calls[0]["id"].toInt());
  invokeAction(id + 100, QStringLiteral("show"));
  invokeAction(id, QStringLiteral("show"));
  ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
  spinEventLoop(50);
  EXPECT_EQ(shown, QStringList{QString::fromStdString(file)});
}

TEST_F(NotificationBus, AFailedSaveIsAnnouncedWithItsReason) {
  startService();
  makeNotifier();
  struct Case {
    std::string file;
    std::string capture;
    std::string body;
  };
  const std::string missingFolder = dir.file("gone");
  const std::string capture = dir.file("missing-capture.wav");
  const Case cases[] = {
      {missingFolder + "/call.mp3", capture,
       "A recording could not be saved: the folder " + missingFolder + " cannot be written to."},
      {dir.file("call.mp3"), capture,
       "A recording could not be saved: its capture file " + capture + " is missing or damaged."},
  };
  for (const Case& c : cases)
    postSave(false, c.file, c.capture);
  ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
  const QList<QJsonObject> calls = received();
  ASSERT_EQ(calls.size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(calls[i]["summary"].toString(), "Recording not saved");
    EXPECT_EQ(calls[i]["body"].toString().toStdString(), cases[i].body);
  }
}

TEST_F(NotificationBus, ChineseTexts) {
  config->setApplang("cz");
  startService();
  makeNotifier();
  postSave(true, writeRecording(dir.file("call.wav"), "王芳", 65));
  ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }));
  const QList<QJsonObject> calls = received();
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0]["summary"].toString(), "录音已保存");
  EXPECT_EQ(calls[0]["body"].toString(), "与 王芳 的通话录音已保存,时长 1:05");
}

TEST_F(NotificationBus, TheSettingTurnsThemOff) {
  startService();
  config->setNotifications(std::int64_t{0});
  makeNotifier();
  postSave(true, writeRecording(dir.file("call.wav"), "anna.k", 5));
  postSave(false, dir.file("gone/call.wav"));
  spinEventLoop(500);
  EXPECT_TRUE(answers.isEmpty());
  EXPECT_TRUE(received().isEmpty());

  config->setNotifications(std::int64_t{1});
  postSave(true, writeRecording(dir.file("call2.wav"), "anna.k", 5));
  EXPECT_TRUE(waitUntil([&] { return answers == QList<bool>{true}; }));
}

// Partners are whatever a client or an application calls itself, and folders whatever the user named.
TEST_F(NotificationBus, NamesAreNeverReadAsMarkup) {
  struct Case {
    bool markup;
    std::string partner;
    std::string body;
  };
  const Case cases[] = {
      {true, "Tom & Jerry", "Recording with Tom &amp; Jerry saved, 0:05"},
      {true, "<b>MeetApp</b>", "Recording with &lt;b&gt;MeetApp&lt;/b&gt; saved, 0:05"},
      {true, "a<b", "Recording with a&lt;b saved, 0:05"},
      {false, "Tom & Jerry", "Recording with Tom & Jerry saved, 0:05"},
      {false, "<b>MeetApp</b>", "Recording with <b>MeetApp</b> saved, 0:05"},
  };
  makeNotifier();
  for (const bool markup : {true, false}) {
    SCOPED_TRACE(markup ? "a service that shows markup" : "a service that shows plain text");
    stopService();
    QFile::remove(QString::fromStdString(log()));
    answers.clear();
    startService(markup);
    int expected = 0;
    for (const Case& c : cases) {
      if (c.markup != markup)
        continue;
      postSave(true, writeRecording(dir.file("call" + std::to_string(expected) + ".wav"), c.partner, 5));
      ++expected;
      ASSERT_TRUE(waitUntil([&] { return answers.size() == expected; }));
      EXPECT_EQ(received().back()["body"].toString().toStdString(), c.body);
    }
    const std::string folder = dir.file("Tom & Jerry");
    postSave(false, folder + "/call.wav");
    ASSERT_TRUE(waitUntil([&] { return answers.size() == expected + 1; }));
    const QString escapedFolder =
        markup ? QString::fromStdString(folder).toHtmlEscaped() : QString::fromStdString(folder);
    EXPECT_EQ(received().back()["body"].toString().toStdString(),
              ("A recording could not be saved: the folder " + escapedFolder + " cannot be written to.")
                  .toStdString());
  }
}

TEST_F(NotificationBus, WithoutANotificationServiceNothingBreaks) {
  makeNotifier();
  postSave(true, writeRecording(dir.file("call.wav"), "anna.k", 5));
  postSave(false, dir.file("gone/call.wav"));
  // The bus answers that no one owns the name; the program goes on.
  ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (QList<bool>{false, false}));
  EXPECT_TRUE(notifier->openNotifications().isEmpty());
}

} // namespace
