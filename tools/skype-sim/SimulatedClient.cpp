#include "SimulatedClient.h"

#include "LoopedSource.h"
#include "SpeechSource.h"
#include "WavFileSource.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace {
const QString kService = QStringLiteral("com.Skype.API");
const QString kObjectPath = QStringLiteral("/com/Skype");
const QString kClientPath = QStringLiteral("/com/Skype/Client");
const QString kClientInterface = QStringLiteral("com.Skype.API.Client");
const QString kSideOutput = QStringLiteral("SET_OUTPUT");
const QString kSideMic = QStringLiteral("SET_CAPTURE_MIC");
constexpr int kHighestProtocol = 8;
constexpr int kPumpIntervalMs = 20;
constexpr std::size_t kLoopSeconds = 10;

bool isHold(const QString& status) {
  return status == QLatin1String("ONHOLD") || status == QLatin1String("LOCALHOLD") ||
         status == QLatin1String("REMOTEHOLD");
}

// Statuses after which the client writes nothing more for the call.
bool endsCall(const QString& status) {
  static const QStringList ending = {QStringLiteral("FINISHED"),  QStringLiteral("MISSED"),
                                     QStringLiteral("REFUSED"),   QStringLiteral("BUSY"),
                                     QStringLiteral("CANCELLED"), QStringLiteral("FAILED")};
  return ending.contains(status);
}

void warn(const QString& text) {
  std::fprintf(stderr, "skype-sim: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}
} // namespace

SimulatedClient::SimulatedClient(QDBusConnection bus, Options options,
                                 std::function<void(const QString&)> logReceived)
    : m_bus(std::move(bus)), m_options(std::move(options)), m_logReceived(std::move(logReceived)) {
  m_pump.setInterval(kPumpIntervalMs);
  connect(&m_pump, &QTimer::timeout, this, &SimulatedClient::pumpCaptures);
}

SimulatedClient::~SimulatedClient() {
  withdraw();
}

bool SimulatedClient::publish(QString& error) {
  if (m_published)
    return true;
  if (!m_bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
    error = QStringLiteral("cannot export %1: %2").arg(kObjectPath, m_bus.lastError().message());
    return false;
  }
  const auto reply = m_bus.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    m_bus.unregisterObject(kObjectPath);
    error = QStringLiteral("%1 is owned by another program already").arg(kService);
    return false;
  }
  m_published = true;
  m_pump.start();
  return true;
}

void SimulatedClient::withdraw() {
  for (auto& [id, call] : m_calls)
    closeCaptures(call);
  m_pump.stop();
  if (!m_published)
    return;
  m_published = false;
  m_attached = false;
  m_client.clear();
  delete m_clientWatcher;
  m_clientWatcher = nullptr;
  m_bus.unregisterObject(kObjectPath);
  m_bus.interface()->unregisterService(kService);
  // A round trip through the bus: every notification sent before has left this process.
  m_bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
}

void SimulatedClient::setAttachAnswer(AttachAnswer answer, int holdMs) {
  m_options.answer = answer;
  m_options.holdMs = holdMs;
}

void SimulatedClient::notify(const QString& line) {
  if (!m_attached) {
    warn(QStringLiteral("no application attached; not sent: %1").arg(line));
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(m_client, kClientPath, kClientInterface, QStringLiteral("Notify"));
  call << line;
  call.setAutoStartService(false);
  m_bus.send(call);
}

void SimulatedClient::setUserStatus(const QString& word) {
  m_userStatus = word;
  notify(QStringLiteral("USERSTATUS ") + word);
}

void SimulatedClient::startCall(quint64 id, const QString& partner, bool incoming) {
  Call& call = m_calls[id];
  call.partner = partner;
  call.incoming = incoming;
  call.duration = 0;
  if (!incoming)
    setCallStatus(id, QStringLiteral("ROUTING"));
  setCallStatus(id, QStringLiteral("RINGING"));
}

void SimulatedClient::setCallStatus(quint64 id, const QString& word) {
  Call& call = m_calls[id];
  pumpCaptures();
  call.status = word;
  if (endsCall(word))
    closeCaptures(call);
  notify(QStringLiteral("CALL %1 STATUS %2").arg(id).arg(word));
}

void SimulatedClient::setCallDuration(quint64 id, qint64 seconds) {
  m_calls[id].duration = seconds;
  notify(QStringLiteral("CALL %1 DURATION %2").arg(id).arg(seconds));
}

void SimulatedClient::tickCallDuration(quint64 id) {
  setCallDuration(id, m_calls[id].duration + 1);
}

int SimulatedClient::openCaptures(quint64 id) const {
  const auto it = m_calls.find(id);
  return it == m_calls.end() ? 0 : static_cast<int>(it->second.captures.size());
}

void SimulatedClient::restartCaptures(quint64 id) {
  const auto it = m_calls.find(id);
  if (it == m_calls.end())
    return;
  pumpCaptures();
  for (auto& [side, capture] : it->second.captures) {
    if (!capture.writer->restart())
      warn(QStringLiteral("restarting %1 failed").arg(QString::fromStdString(capture.writer->path())));
    capture.clock.restart();
  }
}

QString SimulatedClient::Invoke(const QString& command) {
  m_received << command;
  m_logReceived(command);
  const QDBusMessage request = message();
  setDelayedReply(true);
  std::function<void()> followUp;
  const QString text = answer(command, request.service(), followUp);
  if (text.isNull())
    return {}; // answered later
  reply(request, text);
  if (followUp)
    followUp();
  return {};
}

void SimulatedClient::reply(const QDBusMessage& request, const QString& text) {
  m_bus.send(request.createReply(text));
}

QString SimulatedClient::answer(const QString& command, const QString& sender,
                                std::function<void()>& followUp) {
  const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const QString verb = words.value(0).toUpper();

  if (verb == QLatin1String("NAME")) {
    if (m_options.answer == AttachAnswer::Deny)
      return QStringLiteral("ERROR 68");
    if (m_options.answer == AttachAnswer::Offline)
      return QStringLiteral("CONNSTATUS OFFLINE");
    if (m_options.holdMs > 0) {
      // As a real client does while it asks its user whether the application may attach.
      const QDBusMessage request = message();
      QTimer::singleShot(m_options.holdMs, this, [this, request, sender] {
        reply(request, QStringLiteral("OK"));
        attachTo(sender);
      });
      return QString();
    }
    followUp = [this, sender] { attachTo(sender); };
    return QStringLiteral("OK");
  }
  if (verb == QLatin1String("PROTOCOL")) {
    const int asked = words.value(1).toInt();
    const QString text = QStringLiteral("PROTOCOL %1").arg(qBound(1, asked, kHighestProtocol));
    if (!m_attached && sender == m_client) {
      followUp = [this] {
        m_attached = true;
        notify(QStringLiteral("CONNSTATUS ONLINE"));
        notify(QStringLiteral("CURRENTUSERHANDLE ") + m_options.userHandle);
        notify(QStringLiteral("USERSTATUS ") + m_userStatus);
      };
    }
    return text;
  }
  if (!m_attached || sender != m_client)
    return QStringLiteral("ERROR 68");
  if (verb == QLatin1String("PING"))
    return QStringLiteral("PONG");
  if (verb == QLatin1String("GET"))
    return answerGet(words);
  if (verb == QLatin1String("ALTER") && words.value(1).toUpper() == QLatin1String("CALL"))
    return alterCall(command);
  if (verb == QLatin1String("SET") && words.value(1).toUpper() == QLatin1String("USERSTATUS") &&
      words.size() == 3) {
    m_userStatus = words[2].toUpper();
    return QStringLiteral("USERSTATUS ") + m_userStatus;
  }
  return QStringLiteral("ERROR 2 Unknown command");
}

void SimulatedClient::attachTo(const QString& sender) {
  m_client = sender;
  m_attached = false; // until the protocol is agreed
  delete m_clientWatcher;
  m_clientWatcher = new QDBusServiceWatcher(sender, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
  connect(m_clientWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
    if (name != m_client)
      return;
    warn(QStringLiteral("the attached application left the bus"));
    m_client.clear();
    m_attached = false;
  });
}

QString SimulatedClient::answerGet(const QStringList& words) {
  const QString what = words.value(1).toUpper();
  if (what == QLatin1String("CURRENTUSERHANDLE"))
    return QStringLiteral("CURRENTUSERHANDLE ") + m_options.userHandle;
  if (what == QLatin1String("USERSTATUS"))
    return QStringLiteral("USERSTATUS ") + m_userStatus;
  if (what == QLatin1String("CONNSTATUS"))
    return QStringLiteral("CONNSTATUS ONLINE");
  if (what == QLatin1String("SKYPEVERSION"))
    return QStringLiteral("SKYPEVERSION ") + m_options.version;
  if (what == QLatin1String("PROFILE") && words.size() == 3) {
    const QString property = words[2].toUpper();
    if (property == QLatin1String("FULLNAME"))
      return QStringLiteral("PROFILE FULLNAME ") + m_options.fullName;
    if (property == QLatin1String("WALLPAPER"))
      return QStringLiteral("PROFILE WALLPAPER ");
    if (property == QLatin1String("MOOD_TEXT"))
      return QStringLiteral("PROFILE MOOD_TEXT ") + m_options.mood;
    return QStringLiteral("ERROR 7 GET: invalid WHAT");
  }
  if (what == QLatin1String("USER") && words.size() == 4) {
    const QString& handle = words[2];
    const QString property = words[3].toUpper();
    const bool self = handle == m_options.userHandle;
    // A user answers the STATUS query with its online status, under the property's real name.
    if (property == QLatin1String("STATUS") || property == QLatin1String("ONLINESTATUS"))
      return QStringLiteral("USER %1 ONLINESTATUS %2")
          .arg(handle, self ? m_userStatus : QStringLiteral("ONLINE"));
    if (property == QLatin1String("FULLNAME"))
      return QStringLiteral("USER %1 FULLNAME %2").arg(handle, self ? m_options.fullName : QString());
    if (property == QLatin1String("MOOD_TEXT"))
      return QStringLiteral("USER %1 MOOD_TEXT %2").arg(handle, self ? m_options.mood : QString());
    return QStringLiteral("ERROR 10 Invalid property");
  }
  if (what == QLatin1String("CALL") && words.size() >= 4) {
    bool ok = false;
    const quint64 id = words[2].toULongLong(&ok);
    const auto it = m_calls.find(id);
    if (!ok || it == m_calls.end())
      return QStringLiteral("ERROR 11 Invalid call id");
    const Call& call = it->second;
    // "PARTNER HANDLE" in two words is taken like PARTNER_HANDLE.
    const QString property = words.mid(3).join(QLatin1Char('_')).toUpper();
    if (property == QLatin1String("PARTNER_HANDLE"))
      return QStringLiteral("CALL %1 PARTNER_HANDLE %2").arg(id).arg(call.partner);
    if (property == QLatin1String("PARTNER_DISPNAME"))
      return QStringLiteral("CALL %1 PARTNER_DISPNAME %2").arg(id).arg(call.partner);
    if (property == QLatin1String("STATUS"))
      return QStringLiteral("CALL %1 STATUS %2").arg(id).arg(call.status);
    if (property == QLatin1String("DURATION"))
      return QStringLiteral("CALL %1 DURATION %2").arg(id).arg(call.duration);
    if (property == QLatin1String("TYPE"))
      return QStringLiteral("CALL %1 TYPE %2").arg(id).arg(call.incoming ? "INCOMING_P2P" : "OUTGOING_P2P");
    return QStringLiteral("ERROR 7 GET: invalid WHAT");
  }
  return QStringLiteral("ERROR 7 GET: invalid WHAT");
}

QString SimulatedClient::alterCall(const QString& command) {
  static const QRegularExpression pattern(
      QStringLiteral("^\\s*ALTER\\s+CALL\\s+(\\d+)\\s+(SET_OUTPUT|SET_CAPTURE_MIC)\\s+file=\"(.*)\"\\s*$"),
      QRegularExpression::CaseInsensitiveOption);
  const auto match = pattern.match(command);
  if (!match.hasMatch())
    return QStringLiteral("ERROR 71 ALTER CALL: invalid parameter");
  const quint64 id = match.captured(1).toULongLong();
  const auto it = m_calls.find(id);
  if (it == m_calls.end())
    return QStringLiteral("ERROR 11 Invalid call id");
  Call& call = it->second;
  const QString side = match.captured(2).toUpper();
  const QString path = match.captured(3);
  pumpCaptures();
  closeCapture(call, side);
  if (!path.isEmpty()) {
    if (endsCall(call.status))
      return QStringLiteral("ERROR 559 CALL: Action failed");
    const QString copy = m_options.copyDir.isEmpty()
                             ? QString()
                             : m_options.copyDir + QLatin1Char('/') + QFileInfo(path).fileName();
    auto writer = std::make_unique<CaptureWriter>(path.toStdString(), sourceFor(side), copy.toStdString());
    std::string error;
    if (!writer->open(error)) {
      warn(QString::fromStdString(error));
      return QStringLiteral("ERROR 559 CALL: Action failed");
    }
    Capture& capture = call.captures[side];
    capture.writer = std::move(writer);
    capture.clock.start();
  }
  return command; // the client confirms by echoing the command
}

std::unique_ptr<SampleSource> SimulatedClient::sourceFor(const QString& side) const {
  const bool mic = side == kSideMic;
  const QString wav = mic ? m_options.micWav : m_options.outputWav;
  if (!wav.isEmpty()) {
    auto source = std::make_unique<WavFileSource>();
    std::string error;
    if (source->load(wav.toStdString(), error))
      return source;
    warn(QString::fromStdString(error) + QStringLiteral("; using the synthetic voice"));
  }
  auto voice = std::make_unique<SpeechSource>(mic ? SpeechSource::localVoice() : SpeechSource::farVoice());
  // The voice is made at about a hundred times real time on one core: a fast call repeats its start.
  if (m_options.speed > 1.0)
    return std::make_unique<LoopedSource>(std::move(voice), kLoopSeconds * CaptureWriter::kSampleRate);
  return voice;
}

void SimulatedClient::pumpCaptures() {
  for (auto& [id, call] : m_calls) {
    const bool silent = isHold(call.status);
    for (auto& [side, capture] : call.captures) {
      const auto due = static_cast<std::uint64_t>(static_cast<double>(capture.clock.nsecsElapsed()) / 1e9 *
                                                  m_options.speed * CaptureWriter::kSampleRate);
      if (due > capture.writer->samplesWritten())
        capture.writer->append(static_cast<std::size_t>(due - capture.writer->samplesWritten()), silent);
    }
  }
}

void SimulatedClient::closeCapture(Call& call, const QString& side) {
  const auto it = call.captures.find(side);
  if (it == call.captures.end())
    return;
  if (!it->second.writer->close())
    warn(QStringLiteral("writing %1 failed").arg(QString::fromStdString(it->second.writer->path())));
  call.captures.erase(it);
}

void SimulatedClient::closeCaptures(Call& call) {
  pumpCaptures();
  closeCapture(call, kSideOutput);
  closeCapture(call, kSideMic);
}
