// skype-sim: plays the chat client on the session bus, for the recorder's demo and end-to-end tests.

#include "ScenarioPlayer.h"
#include "SimulatedClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

bool parseAnswer(const QString& text, SimulatedClient::AttachAnswer& answer) {
  if (text == QLatin1String("ok"))
    answer = SimulatedClient::AttachAnswer::Grant;
  else if (text == QLatin1String("deny"))
    answer = SimulatedClient::AttachAnswer::Deny;
  else if (text == QLatin1String("offline"))
    answer = SimulatedClient::AttachAnswer::Offline;
  else
    return false;
  return true;
}

int usageError(const QString& text) {
  std::fprintf(stderr, "skype-sim: %s\n", text.toLocal8Bit().constData());
  return 2;
}
} // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("skype-sim"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral(
          "Plays the chat client on the session bus: owns com.Skype.API, answers the attach\n"
          "handshake (NAME, PROTOCOL) and the GET queries of a signed-in user, reports calls\n"
          "through the attached application's Notify method, and on \"ALTER CALL <id> SET_OUTPUT\" /\n"
          "\"SET_CAPTURE_MIC file=\\\"<path>\\\"\" writes that capture (16 kHz, 16-bit mono WAV with a\n"
          "46-byte header, synthetic speech, a different voice per side) until the same command\n"
          "with an empty path. Every command received is logged, one per line.\n\n") +
      QString::fromLatin1(ScenarioPlayer::kLanguage));
  parser.addHelpOption();
  const QCommandLineOption scenarioOption(
      QStringLiteral("scenario"), QStringLiteral("Play the scenario in <file> ('-': standard input)."),
      QStringLiteral("file"));
  const QCommandLineOption logOption(
      QStringLiteral("log"), QStringLiteral("Write the received commands to <file> (default: stdout)."),
      QStringLiteral("file"));
  const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("Handle of the signed-in user."),
                                      QStringLiteral("handle"), QStringLiteral("orvane.tester"));
  const QCommandLineOption nameOption(QStringLiteral("full-name"), QStringLiteral("The user's full name."),
                                      QStringLiteral("text"), QStringLiteral("Orvane Tester"));
  const QCommandLineOption attachOption(
      QStringLiteral("attach"),
      QStringLiteral("Answer to NAME: ok, deny (ERROR 68) or offline (CONNSTATUS OFFLINE)."),
      QStringLiteral("answer"), QStringLiteral("ok"));
  const QCommandLineOption holdOption(QStringLiteral("hold"),
                                      QStringLiteral("Hold the OK to NAME back for <seconds>."),
                                      QStringLiteral("seconds"), QStringLiteral("0"));
  const QCommandLineOption micOption(QStringLiteral("mic-wav"),
                                     QStringLiteral("Take the local side from this 16-bit PCM WAV file."),
                                     QStringLiteral("file"));
  const QCommandLineOption outputOption(QStringLiteral("output-wav"),
                                        QStringLiteral("Take the far side from this 16-bit PCM WAV file."),
                                        QStringLiteral("file"));
  const QCommandLineOption copyOption(QStringLiteral("copy-captures"),
                                      QStringLiteral("Also write a copy of every capture into <dir>."),
                                      QStringLiteral("dir"));
  const QCommandLineOption speedOption(
      QStringLiteral("speed"),
      QStringLiteral("Let call time pass <n> times faster than real time: captures grow, sleeps and "
                     "talks pass that much faster; durations reported stay in call time."),
      QStringLiteral("n"), QStringLiteral("1"));
  parser.addOptions({scenarioOption, logOption, userOption, nameOption, attachOption, holdOption, micOption,
                     outputOption, copyOption, speedOption});
  parser.process(app);

  SimulatedClient::Options options;
  options.userHandle = parser.value(userOption);
  options.fullName = parser.value(nameOption);
  options.micWav = parser.value(micOption);
  options.outputWav = parser.value(outputOption);
  options.copyDir = parser.value(copyOption);
  if (!parseAnswer(parser.value(attachOption), options.answer))
    return usageError(QStringLiteral("--attach takes ok, deny or offline"));
  bool holdOk = false;
  const double hold = parser.value(holdOption).toDouble(&holdOk);
  if (!holdOk || hold < 0)
    return usageError(QStringLiteral("--hold takes a number of seconds"));
  options.holdMs = static_cast<int>(hold * 1000.0);
  bool speedOk = false;
  options.speed = parser.value(speedOption).toDouble(&speedOk);
  if (!speedOk || !(options.speed > 0) || options.speed > 10000)
    return usageError(QStringLiteral("--speed takes a number above 0 (at most 10000)"));

  std::FILE* log = stdout;
  if (parser.isSet(logOption)) {
    log = std::fopen(QFile::encodeName(parser.value(logOption)).constData(), "w");
    if (!log)
      return usageError(QStringLiteral("cannot write %1").arg(parser.value(logOption)));
  }
  auto logReceived = [log](const QString& line) {
    // One line per command, so a command holding a line break cannot forge another one.
    QString text = line;
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::fprintf(log, "%s\n", text.toUtf8().constData());
    std::fflush(log);
  };

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return usageError(QStringLiteral("no session bus: %1").arg(bus.lastError().message()));
  SimulatedClient client(bus, options, logReceived);
  QString error;
  if (!client.publish(error))
    return usageError(error);

  ScenarioPlayer player(client);
  QObject::connect(&player, &ScenarioPlayer::finished, &app, [](int code) { QCoreApplication::exit(code); });

  // SIGINT and SIGTERM end the program like "quit": captures are closed with their final sizes.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&client] {
      char byte;
      [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
      client.withdraw();
      QCoreApplication::exit(0);
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
  }

  QSocketNotifier* input = nullptr;
  QByteArray pending;
  if (parser.isSet(scenarioOption)) {
    const QString path = parser.value(scenarioOption);
    if (path == QLatin1String("-")) {
      // Lines from standard input are played as they arrive.
      input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
      QObject::connect(input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const auto got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0)
          pending.append(buffer, static_cast<int>(got));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
          player.feed(QString::fromUtf8(pending.left(end)));
          pending.remove(0, end + 1);
        }
        if (got <= 0) {
          input->setEnabled(false);
          if (!pending.isEmpty())
            player.feed(QString::fromUtf8(pending));
          pending.clear();
        }
      });
    } else {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return usageError(QStringLiteral("cannot read %1").arg(path));
      const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
      QMetaObject::invokeMethod(
          &player,
          [&player, lines] {
            for (const QString& line : lines)
              player.feed(line);
          },
          Qt::QueuedConnection);
    }
  }

  const int code = app.exec();
  client.withdraw();
  if (log != stdout)
    std::fclose(log);
  return code;
}
