#include "platform/DBusSkypeAPI.h"
#include "FakeSkypeClient.h"
#include "ui/UiTestSupport.h"

#include <QDBusConnectionInterface>
#include <QProcess>

#include <algorithm>
#include <memory>

namespace {

// A session bus of the test program's own, so the tests need no desktop session and touch none.
class PrivateBus : public ::testing::Environment {
public:
  static QString address;

  void SetUp() override {
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
    ASSERT_TRUE(m_daemon.waitForStarted(10000)) << "dbus-daemon cannot be started";
    while (!m_daemon.canReadLine())
      ASSERT_TRUE(m_daemon.waitForReadyRead(10000)) << "dbus-daemon printed no address";
    address = QString::fromUtf8(m_daemon.readLine()).trimmed();
  }
  void TearDown() override {
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
  }

private:
  QProcess m_daemon;
};
QString PrivateBus::address;
[[maybe_unused]] auto* const g_bus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Records every callback as a line of text, and whether any arrived while the test was inside a
// call to the API (which would be a re-entrant callback).
class RecordingDelegate : public SkypeAPIDelegate {
public:
  std::string clientApplicationName() override { return "Orvane Recorder for Mac"; }
  void skypeAttachResponse(std::uint32_t code) override { note("attach " + std::to_string(code)); }
  void skypeNotificationReceived(const std::string& line) override {
    note("line " + line);
    if (onLine)
      onLine(line);
  }
  void skypeBecameAvailable() override { note("available"); }
  void skypeBecameUnavailable() override { note("unavailable"); }

  void note(const std::string& event) { events.push_back(insideCall ? "re-entrant " + event : event); }

  std::vector<std::string> events;
  bool insideCall = false;
  std::function<void(const std::string&)> onLine;
};

using Events = std::vector<std::string>;

// Answers of a signed-in client that grants the attach.
QString grantingClient(const QString& command) {
  if (command.startsWith(QLatin1String("NAME ")))
    return QStringLiteral("OK");
  if (command.startsWith(QLatin1String("PROTOCOL ")))
    return QStringLiteral("PROTOCOL 8");
  return QStringLiteral("ECHO ") + command;
}

class DBusSkypeAPITest : public ::testing::Test {
protected:
  void SetUp() override {
    static int serial = 0;
    ++serial;
    appName = QStringLiteral("recorder-%1").arg(serial);
    clientName = QStringLiteral("client-%1").arg(serial);
    appBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(PrivateBus::address, appName));
    clientBus =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(PrivateBus::address, clientName));
    ASSERT_TRUE(appBus->isConnected());
    ASSERT_TRUE(clientBus->isConnected());
  }
  void TearDown() override {
    client.reset();
    api.reset();
    appBus.reset();
    clientBus.reset();
    QDBusConnection::disconnectFromBus(appName);
    QDBusConnection::disconnectFromBus(clientName);
  }

  void startClient(FakeSkypeClient::Answer answer = grantingClient) {
    client = std::make_unique<FakeSkypeClient>(*clientBus, std::move(answer));
    ASSERT_TRUE(client->publish());
  }
  void startApi() {
    api = std::make_unique<DBusSkypeAPI>(*appBus);
    ASSERT_TRUE(api->isExported());
    api->setSkypeDelegate(&delegate);
  }
  void connect() {
    delegate.insideCall = true;
    api->connect();
    delegate.insideCall = false;
  }
  void send(const std::string& command) {
    delegate.insideCall = true;
    api->sendSkypeCommand(command);
    delegate.insideCall = false;
  }
  bool waitForEvents(std::size_t count) {
    return waitUntil([&] { return delegate.events.size() >= count; });
  }
  void attach() {
    connect();
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_EQ(delegate.events, Events{"attach 1"});
    delegate.events.clear();
  }

  std::unique_ptr<QDBusConnection> appBus;
  std::unique_ptr<QDBusConnection> clientBus;
  std::unique_ptr<FakeSkypeClient> client;
  std::unique_ptr<DBusSkypeAPI> api;
  RecordingDelegate delegate;

  QString appName;
  QString clientName;
};

TEST_F(DBusSkypeAPITest, WithoutClientTheAttachAnswersNotAttachedFromTheEventLoop) {
  startApi();
  EXPECT_FALSE(api->isSkypeRunning());
  connect();
  EXPECT_TRUE(delegate.events.empty()) << "answered inside connect()";
  ASSERT_TRUE(waitForEvents(1));
  spinEventLoop(100);
  EXPECT_EQ(delegate.events, Events{"attach 0"});
}

TEST_F(DBusSkypeAPITest, GrantedAttachAsksNameThenProtocolAndAnswersOnce) {
  startClient();
  startApi();
  EXPECT_TRUE(api->isSkypeRunning());
  connect();
  ASSERT_TRUE(waitForEvents(1));
  spinEventLoop(100);
  // The handshake's replies are not lines for the parser.
  EXPECT_EQ(delegate.events, Events{"attach 1"});
  EXPECT_EQ(client->commands, QStringList({"NAME Orvane Recorder for Mac", "PROTOCOL 8"}));
}

TEST_F(DBusSkypeAPITest, AttachOutcomeFollowsTheClientsAnswerToName) {
  struct Case {
    QString answer; // a null text: the client fails the call with a bus error
    std::uint32_t code;
    int commands;
  };
  const Case cases[] = {{QStringLiteral("ERROR 68"), 2, 1},
                        {QStringLiteral("CONNSTATUS OFFLINE"), 0, 1},
                        {QStringLiteral("ERROR 9901 something else"), 2, 1},
                        {QString(), 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.isNull() ? "bus error" : c.answer.toStdString());
    TearDown();
    SetUp();
    delegate.events.clear();
    startClient([&c](const QString&) { return c.answer; });
    startApi();
    connect();
    if (c.answer.isNull()) {
      ASSERT_TRUE(waitUntil([&] { return client->holding(); }));
      client->fail(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    }
    ASSERT_TRUE(waitForEvents(1));
    spinEventLoop(100);
    EXPECT_EQ(delegate.events, Events{"attach " + std::to_string(c.code)});
    EXPECT_EQ(client->commands.size(), c.commands) << "PROTOCOL sent after a refusal";
  }
}

TEST_F(DBusSkypeAPITest, HeldAnswerToNameKeepsTheLoopRunningUntilTheClientDecides) {
  // The client lives on this thread: a blocking call would hang until its time-out.
  startClient([](const QString& command) {
    return command.startsWith("NAME") ? QString() : grantingClient(command);
  });
  startApi();
  connect();
  ASSERT_TRUE(waitUntil([&] { return client->holding(); }, 5000));
  spinEventLoop(200);
  EXPECT_TRUE(delegate.events.empty());
  client->release(QStringLiteral("OK"));
  ASSERT_TRUE(waitForEvents(1));
  spinEventLoop(100);
  EXPECT_EQ(delegate.events, Events{"attach 1"});
}

TEST_F(DBusSkypeAPITest, ClientQuittingDuringTheHandshakeEndsItNotAttached) {
  startClient([](const QString&) { return QString(); });
  startApi();
  connect();
  ASSERT_TRUE(waitUntil([&] { return client->holding(); }, 5000));
  // The client process ends: its connection closes with the answer still held.
  client.reset();
  clientBus.reset();
  QDBusConnection::disconnectFromBus(clientName);
  ASSERT_TRUE(waitForEvents(2));
  spinEventLoop(300);
  Events events = delegate.events;
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (Events{"attach 0", "unavailable"}));
}

TEST_F(DBusSkypeAPITest, EveryConnectGetsItsOwnResponse) {
  startClient();
  startApi();
  connect();
  connect();
  ASSERT_TRUE(waitForEvents(2));
  spinEventLoop(100);
  EXPECT_EQ(delegate.events, (Events{"attach 1", "attach 1"}));
}

TEST_F(DBusSkypeAPITest, RepliesBecomeLinesInOrderAndNeverInsideTheCall) {
  startClient([](const QString& command) {
    if (command == QLatin1String("SILENT"))
      return QStringLiteral("");
    return grantingClient(command);
  });
  startApi();
  attach();
  send("GET A");
  send("SILENT");
  send("GET B");
  ASSERT_TRUE(waitForEvents(2));
  spinEventLoop(100);
  EXPECT_EQ(delegate.events, (Events{"line ECHO GET A", "line ECHO GET B"}));
  EXPECT_EQ(client->commands.mid(2), QStringList({"GET A", "SILENT", "GET B"}));
}

TEST_F(DBusSkypeAPITest, NotificationsAndRepliesArriveInTheClientsOrder) {
  startClient();
  startApi();
  // The parser answers lines with commands of its own, from inside the callback.
  delegate.onLine = [this](const std::string& line) {
    if (line == "CURRENTUSERHANDLE ann")
      api->sendSkypeCommand("GET USER ann FULLNAME");
  };
  attach();
  client->notify(QStringLiteral("CONNSTATUS ONLINE"));
  client->notify(QStringLiteral("CURRENTUSERHANDLE ann"));
  client->notify(QStringLiteral("USERSTATUS ONLINE"));
  ASSERT_TRUE(waitForEvents(4));
  spinEventLoop(100);
  EXPECT_EQ(delegate.events, (Events{"line CONNSTATUS ONLINE", "line CURRENTUSERHANDLE ann",
                                     "line USERSTATUS ONLINE", "line ECHO GET USER ann FULLNAME"}));
}

TEST_F(DBusSkypeAPITest, NotifyFromAnyoneButTheAttachedClientIsDropped) {
  startClient();
  startApi();
  // Before the attach nobody may speak for the client.
  client->lastSender = appBus->baseService();
  client->notify(QStringLiteral("CALL 1 STATUS INPROGRESS"));
  spinEventLoop(200);
  EXPECT_TRUE(delegate.events.empty());

  attach();
  const QString stranger = QStringLiteral("stranger");
  {
    QDBusConnection other = QDBusConnection::connectToBus(PrivateBus::address, stranger);
    QDBusMessage call =
        QDBusMessage::createMethodCall(appBus->baseService(), QStringLiteral("/com/Skype/Client"),
                                       QStringLiteral("com.Skype.API.Client"), QStringLiteral("Notify"));
    call << QStringLiteral("CALL 2 STATUS INPROGRESS");
    other.send(call);
    other.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus")); // flushed
  }
  QDBusConnection::disconnectFromBus(stranger);
  client->notify(QStringLiteral("CALL 3 STATUS RINGING"));
  ASSERT_TRUE(waitForEvents(1));
  spinEventLoop(200);
  EXPECT_EQ(delegate.events, Events{"line CALL 3 STATUS RINGING"});

  // After a disconnect the client's lines and late replies are no longer handed on.
  delegate.events.clear();
  send("GET LATE");
  api->disconnect();
  client->notify(QStringLiteral("CALL 3 STATUS FINISHED"));
  ASSERT_TRUE(waitUntil([&] { return client->commands.contains("GET LATE"); }));
  spinEventLoop(300);
  EXPECT_TRUE(delegate.events.empty());
}

TEST_F(DBusSkypeAPITest, ClientComingAndGoingIsReported) {
  startApi();
  startClient();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_TRUE(api->isSkypeRunning());
  client->withdraw();
  ASSERT_TRUE(waitForEvents(2));
  spinEventLoop(100);
  EXPECT_EQ(delegate.events, (Events{"available", "unavailable"}));
  EXPECT_FALSE(api->isSkypeRunning());
}

// The API asks the bus for the client's owner once it starts; the answer may be handed on after the
// signal of a client that took the name just after the question. Which comes first is up to the
// threads, so the start is repeated.
TEST_F(DBusSkypeAPITest, ClientComingRightAfterTheStartIsReportedOnceAndItsGoingToo) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    delegate.events.clear();
    startApi();
    startClient();
    ASSERT_TRUE(waitForEvents(1));
    spinEventLoop(50);
    EXPECT_EQ(delegate.events, Events{"available"});
    EXPECT_TRUE(api->isSkypeRunning());
    client->withdraw();
    ASSERT_TRUE(waitForEvents(2));
    spinEventLoop(50);
    EXPECT_EQ(delegate.events, (Events{"available", "unavailable"}));
    client.reset();
    api.reset();
  }
}

// Receives the announcements on a connection of its own.
class SignalListener : public QObject {
  Q_OBJECT
public:
  QStringList heard;
public slots:
  void availability() { heard << QStringLiteral("SKSkypeAPIAvailabilityRequest"); }
  void attach(const QString& name) { heard << QStringLiteral("SKSkypeAPIAttachRequest ") + name; }
};

TEST_F(DBusSkypeAPITest, AnnouncementsAreBusSignalsInOrder) {
  SignalListener listener;
  const QString path = QStringLiteral("/com/Skype/Client");
  const QString interface = QStringLiteral("com.Skype.API.Client");
  ASSERT_TRUE(clientBus->connect(QString(), path, interface, QStringLiteral("SKSkypeAPIAvailabilityRequest"),
                                 &listener, SLOT(availability())));
  ASSERT_TRUE(clientBus->connect(QString(), path, interface, QStringLiteral("SKSkypeAPIAttachRequest"),
                                 &listener, SLOT(attach(QString))));
  clientBus->interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus")); // match rules in place
  startApi();
  api->announceAvailabilityRequest();
  api->announceAttachRequest("Orvane Recorder for Mac");
  ASSERT_TRUE(waitUntil([&] { return listener.heard.size() >= 2; }));
  EXPECT_EQ(listener.heard, QStringList({"SKSkypeAPIAvailabilityRequest",
                                         "SKSkypeAPIAttachRequest Orvane Recorder for Mac"}));
}

} // namespace

#include "DBusSkypeAPITest.moc"
