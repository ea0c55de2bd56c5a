#include "ScenarioPlayer.h"

#include "SimulatedClient.h"

#include <cstdio>

const char* const ScenarioPlayer::kLanguage =
    "Scenario language: one command per line; blank lines and lines starting with # are skipped.\n"
    "ID is a call id (a positive number), S a number of seconds (fractions allowed).\n"
    "  wait-attach [S]          wait until an application has attached (default: the timeout)\n"
    "  wait-detach [S]          wait until no application is attached (it left the bus or the\n"
    "                           simulator withdrew)\n"
    "  sleep S                  pause\n"
    "  timeout S                longest wait of later wait-attach, wait-capture and expect (30)\n"
    "  say TEXT                 print TEXT on standard error\n"
    "  notify LINE              send LINE to the attached application as it is\n"
    "  user-status WORD         \"USERSTATUS WORD\" (ONLINE, AWAY, DND, INVISIBLE, OFFLINE, ...)\n"
    "  incoming ID PARTNER      a call from PARTNER: \"CALL ID STATUS RINGING\"\n"
    "  outgoing ID PARTNER      a call to PARTNER: \"CALL ID STATUS ROUTING\", then \"RINGING\"\n"
    "  answer ID                \"CALL ID STATUS INPROGRESS\"\n"
    "  hold ID                  \"LOCALHOLD\"; the call's captures record silence\n"
    "  resume ID                \"INPROGRESS\" again\n"
    "  talk ID N                N whole seconds of conversation, \"CALL ID DURATION d\" after each\n"
    "  duration ID N            \"CALL ID DURATION N\"\n"
    "  finish ID                close the call's captures, then \"CALL ID STATUS FINISHED\"\n"
    "  missed ID                \"CALL ID STATUS MISSED\"\n"
    "  status ID WORD           \"CALL ID STATUS WORD\" with any status word (captures close when\n"
    "                           WORD ends the call: FINISHED MISSED REFUSED BUSY CANCELLED FAILED)\n"
    "  wait-capture ID N        wait until exactly N captures of the call are being written\n"
    "  restart-captures ID      start the call's captures (and their copies) over: cut back to the\n"
    "                           header, written on from there\n"
    "  expect TEXT              wait until a received command contains TEXT; each expect searches\n"
    "                           after the command that satisfied the previous one\n"
    "  attach-mode ok|deny|offline [S]  how later NAME requests are answered: OK (held back S\n"
    "                           seconds), ERROR 68, or CONNSTATUS OFFLINE\n"
    "  detach                   close all captures and give up com.Skype.API, as a client quits\n"
    "  rejoin                   take com.Skype.API again\n"
    "  quit                     close all captures, give up the bus name and exit (code 0)\n"
    "A wait that runs out ends the program with code 3, a bad line with code 2. Without quit the\n"
    "simulator keeps serving after the last line until it gets SIGINT or SIGTERM.\n";

namespace {
constexpr int kPollMs = 10;
} // namespace

ScenarioPlayer::ScenarioPlayer(SimulatedClient& client, QObject* parent) : QObject(parent), m_client(client) {
  m_poll.setInterval(kPollMs);
  connect(&m_poll, &QTimer::timeout, this, &ScenarioPlayer::poll);
}

void ScenarioPlayer::feed(const QString& line) {
  ++m_lineNumber;
  const QString text = line.trimmed();
  if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
    return;
  Step step;
  step.lineNumber = m_lineNumber;
  step.text = text;
  step.words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const QString command = step.words[0];
  // "talk" unrolls into one-second sleeps and duration ticks, so it pauses like any other wait.
  if (command == QLatin1String("talk") && step.words.size() == 3) {
    bool ok = false;
    const int count = step.words[2].toInt(&ok);
    if (ok && count >= 0) {
      for (int i = 0; i < count; ++i) {
        m_steps.push_back({step.lineNumber, step.text, {QStringLiteral("sleep"), QStringLiteral("1")}});
        m_steps.push_back({step.lineNumber, step.text, {QStringLiteral("tick"), step.words[1]}});
      }
      play();
      return;
    }
  }
  m_steps.push_back(step);
  play();
}

void ScenarioPlayer::play() {
  while (!m_stopped && !m_condition && !m_steps.empty()) {
    const Step step = m_steps.front();
    m_steps.pop_front();
    if (!run(step))
      return;
  }
}

bool ScenarioPlayer::seconds(const QString& text, double& value) {
  bool ok = false;
  value = text.toDouble(&ok);
  return ok && value >= 0.0;
}

bool ScenarioPlayer::requireCall(const Step& step, quint64& id) {
  bool ok = false;
  id = step.words.value(1).toULongLong(&ok);
  if (!ok || id == 0) {
    fail(2, QStringLiteral("line %1: a call id is expected: \"%2\"").arg(step.lineNumber).arg(step.text));
    return false;
  }
  return true;
}

bool ScenarioPlayer::run(const Step& step) {
  const QStringList& w = step.words;
  const QString command = w[0];
  auto bad = [&] {
    fail(2, QStringLiteral("line %1: cannot read \"%2\"").arg(step.lineNumber).arg(step.text));
    return false;
  };
  auto rest = [&](int first) {
    // The text after the first words, blanks inside kept as written.
    QString text = step.text;
    for (int i = 0; i < first; ++i)
      text = text.mid(text.indexOf(w[i]) + w[i].size());
    return text.mid(1);
  };
  quint64 id = 0;
  double s = 0.0;

  // Sleeps in a row (a "talk") run on one clock, so the waits between them add no drift, and call
  // time passes at the client's speed.
  const bool chained = m_sleepEnd >= 0;
  if (command != QLatin1String("sleep") && command != QLatin1String("tick"))
    m_sleepEnd = -1;
  if (command == QLatin1String("sleep") && w.size() == 2 && seconds(w[1], s)) {
    if (!m_callClock.isValid())
      m_callClock.start();
    const qint64 from = chained ? m_sleepEnd : m_callClock.nsecsElapsed();
    m_sleepEnd = from + static_cast<qint64>(s * 1e9 / m_client.speed());
    waitFor(QStringLiteral("sleep"), -1, nullptr);
    m_condition = [this] { return m_callClock.nsecsElapsed() >= m_sleepEnd; };
    return false;
  }
  if (command == QLatin1String("timeout") && w.size() == 2 && seconds(w[1], s)) {
    m_defaultWait = s;
    return true;
  }
  if (command == QLatin1String("say") && w.size() >= 2) {
    std::fprintf(stderr, "skype-sim: %s\n", rest(1).toLocal8Bit().constData());
    std::fflush(stderr);
    return true;
  }
  if (command == QLatin1String("wait-attach") && w.size() <= 2) {
    if (w.size() == 2 && !seconds(w[1], s))
      return bad();
    waitFor(step.text, w.size() == 2 ? s : m_defaultWait, [this] { return m_client.attached(); });
    return false;
  }
  if (command == QLatin1String("wait-detach") && w.size() <= 2) {
    if (w.size() == 2 && !seconds(w[1], s))
      return bad();
    waitFor(step.text, w.size() == 2 ? s : m_defaultWait, [this] { return !m_client.attached(); });
    return false;
  }
  if (command == QLatin1String("notify") && w.size() >= 2) {
    m_client.notify(rest(1));
    return true;
  }
  if (command == QLatin1String("user-status") && w.size() == 2) {
    m_client.setUserStatus(w[1]);
    return true;
  }
  if ((command == QLatin1String("incoming") || command == QLatin1String("outgoing")) && w.size() == 3) {
    if (!requireCall(step, id))
      return false;
    m_client.startCall(id, w[2], command == QLatin1String("incoming"));
    return true;
  }
  if (command == QLatin1String("expect") && w.size() >= 2) {
    const QString text = rest(1);
    waitFor(step.text, m_defaultWait, [this, text] {
      const QStringList& lines = m_client.received();
      for (int i = m_expectCursor; i < lines.size(); ++i) {
        if (lines[i].contains(text)) {
          m_expectCursor = i + 1;
          return true;
        }
      }
      return false;
    });
    return false;
  }
  if (command == QLatin1String("attach-mode") && (w.size() == 2 || w.size() == 3)) {
    SimulatedClient::AttachAnswer answer;
    if (w[1] == QLatin1String("ok"))
      answer = SimulatedClient::AttachAnswer::Grant;
    else if (w[1] == QLatin1String("deny"))
      answer = SimulatedClient::AttachAnswer::Deny;
    else if (w[1] == QLatin1String("offline"))
      answer = SimulatedClient::AttachAnswer::Offline;
    else
      return bad();
    if (w.size() == 3 && !seconds(w[2], s))
      return bad();
    m_client.setAttachAnswer(answer, static_cast<int>(s * 1000.0));
    return true;
  }
  if (command == QLatin1String("detach") && w.size() == 1) {
    m_client.withdraw();
    return true;
  }
  if (command == QLatin1String("rejoin") && w.size() == 1) {
    QString error;
    if (!m_client.publish(error)) {
      fail(3, error);
      return false;
    }
    return true;
  }
  if (command == QLatin1String("quit") && w.size() == 1) {
    m_client.withdraw();
    m_stopped = true;
    emit finished(0);
    return false;
  }

  // The commands about one call.
  static const QStringList callCommands = {
      QStringLiteral("answer"),       QStringLiteral("hold"),
      QStringLiteral("resume"),       QStringLiteral("finish"),
      QStringLiteral("missed"),       QStringLiteral("status"),
      QStringLiteral("tick"),         QStringLiteral("duration"),
      QStringLiteral("wait-capture"), QStringLiteral("restart-captures")};
  if (!callCommands.contains(command))
    return bad();
  if (!requireCall(step, id))
    return false;
  if (!m_client.hasCall(id) && command != QLatin1String("status")) {
    fail(2, QStringLiteral("line %1: call %2 was not announced").arg(step.lineNumber).arg(id));
    return false;
  }
  if (w.size() == 2 && command == QLatin1String("answer"))
    m_client.setCallStatus(id, QStringLiteral("INPROGRESS"));
  else if (w.size() == 2 && command == QLatin1String("resume"))
    m_client.setCallStatus(id, QStringLiteral("INPROGRESS"));
  else if (w.size() == 2 && command == QLatin1String("hold"))
    m_client.setCallStatus(id, QStringLiteral("LOCALHOLD"));
  else if (w.size() == 2 && command == QLatin1String("finish"))
    m_client.setCallStatus(id, QStringLiteral("FINISHED"));
  else if (w.size() == 2 && command == QLatin1String("missed"))
    m_client.setCallStatus(id, QStringLiteral("MISSED"));
  else if (w.size() == 3 && command == QLatin1String("status"))
    m_client.setCallStatus(id, w[2]);
  else if (w.size() == 2 && command == QLatin1String("restart-captures"))
    m_client.restartCaptures(id);
  else if (w.size() == 2 && command == QLatin1String("tick"))
    m_client.tickCallDuration(id);
  else if (w.size() == 3 && command == QLatin1String("duration") && w[2].toLongLong() >= 0)
    m_client.setCallDuration(id, w[2].toLongLong());
  else if (w.size() == 3 && command == QLatin1String("wait-capture") && w[2].toInt() >= 0) {
    const int count = w[2].toInt();
    waitFor(step.text, m_defaultWait, [this, id, count] { return m_client.openCaptures(id) == count; });
    return false;
  } else
    return bad();
  return true;
}

void ScenarioPlayer::waitFor(const QString& what, double seconds, std::function<bool()> condition) {
  m_waitingFor = what;
  m_waitLimitMs = seconds < 0 ? -1 : static_cast<qint64>(seconds * 1000.0);
  m_condition = std::move(condition);
  m_waitClock.start();
  m_poll.start();
}

void ScenarioPlayer::poll() {
  if (!m_condition) {
    m_poll.stop();
    return;
  }
  if (m_condition()) {
    m_condition = nullptr;
    m_poll.stop();
    play();
    return;
  }
  if (m_waitLimitMs >= 0 && m_waitClock.elapsed() > m_waitLimitMs)
    fail(3,
         QStringLiteral("\"%1\" did not happen within %2 s").arg(m_waitingFor).arg(m_waitLimitMs / 1000.0));
}

void ScenarioPlayer::fail(int code, const QString& reason) {
  std::fprintf(stderr, "skype-sim: %s\n", reason.toLocal8Bit().constData());
  std::fflush(stderr);
  m_condition = nullptr;
  m_poll.stop();
  m_steps.clear();
  m_stopped = true;
  m_client.withdraw();
  emit finished(code);
}
