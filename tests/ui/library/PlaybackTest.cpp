#include "LibraryUiSupport.h"
#include "audio/FlacEncoder.h"
#include "audio/Mp3Encoder.h"
#include "audio/OggOpusEncoder.h"
#include "library/PlaybackBar.h"
#include "library/RecordingAudioDevice.h"
#include "library/WaveformReader.h"
#include "library/WaveformSeekBar.h"
#include "support/CaptureFiles.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioDevice>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLocalSocket>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <sys/prctl.h>

namespace {

constexpr int kRate = 16000;

// One second of a loud 440 Hz tone, then one of silence.
std::vector<std::int16_t> toneThenSilence() {
  std::vector<std::int16_t> samples(2 * kRate, 0);
  for (int i = 0; i < kRate; ++i)
    samples[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(30000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate));
  return samples;
}

TrailerBytes noisyTrailer() {
  RecordFiles::Details details;
  details.remark = std::string(250, '\x7f'); // would sound loud if it were played as samples
  return RecordFiles::trailer(details);
}

std::string writeWavRecording(const std::string& path) {
  std::vector<std::uint8_t> bytes = CaptureFiles::wav(toneThenSilence(), kRate);
  const TrailerBytes trailer = noisyTrailer();
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  CaptureFiles::writeFile(path, bytes);
  return path;
}

enum class Coding { Wav, Mp3, Opus, Flac };

// The recording as the save writes it in that coding, one channel, trailer included.
std::string writeRecording(const std::string& path, Coding coding) {
  if (coding == Coding::Wav)
    return writeWavRecording(path);
  const std::string source = path + ".source";
  CaptureFiles::writeFile(source, CaptureFiles::wav(toneThenSilence(), kRate));
  bool encoded = false;
  if (coding == Coding::Mp3)
    encoded = Mp3Encoder::audio_PCMtoMP3(source, path, noisyTrailer(), 1);
  else if (coding == Coding::Opus)
    encoded = OggOpusEncoder::audio_PCMtoOpus(source, path, noisyTrailer(), 1);
  else
    encoded = FlacEncoder::audio_PCMtoFLAC(source, path, noisyTrailer(), 1);
  EXPECT_TRUE(encoded) << path;
  std::remove(source.c_str());
  return path;
}

// A PulseAudio server of the test's own with one null sink: the player has a real sound output
// on a machine without one.
class PrivateSoundServer {
public:
  enum class Wait { UntilReachable, No };
  explicit PrivateSoundServer(Wait wait = Wait::UntilReachable) {
    const QString socket = QString::fromStdString(m_dir.file("native"));
    const QString home = QString::fromStdString(m_dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "XDG_CONFIG_HOME"})
      environment.insert(QString::fromLatin1(name), home);
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes takes its server with it.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm"),
                    QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                    QStringLiteral("module-null-sink"), QStringLiteral("-L"),
                    QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    // Listening, not only bound: the media framework does not retry a first connection that failed.
    auto listening = [&] {
      QLocalSocket probe;
      probe.connectToServer(socket);
      return probe.waitForConnected(100);
    };
    m_started = m_server.waitForStarted(5000) && waitUntil(listening, 10000);
    if (m_started)
      qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    if (wait == Wait::UntilReachable)
      m_started = m_started && reachable();
  }
  // Waits until the media framework can open a stream here: after an earlier test's server went away it
  // reconnects a few seconds later.
  static bool reachable() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
      qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return waitUntil([] { return PlaybackBar::soundOutputOpens(QMediaDevices::defaultAudioOutput()); },
                     15000);
  }
  ~PrivateSoundServer() {
    qunsetenv("PULSE_SERVER");
    m_server.terminate();
    if (!m_server.waitForFinished(5000))
      m_server.kill();
  }
  bool started() const { return m_started; }

private:
  TempDir m_dir;
  QProcess m_server;
  bool m_started = false;
};

class PlaybackTest : public LibraryViewFixture {
protected:
  PlaybackBar* bar() const { return controller->playbackBar(); }

  // Plays path and waits for its waveform.
  void play(const std::string& path) {
    bool ready = false;
    const QMetaObject::Connection connection =
        QObject::connect(bar(), &PlaybackBar::waveformReady, [&] { ready = true; });
    controller->playRecording(QString::fromStdString(path));
    const bool arrived = waitUntil([&] { return ready; });
    QObject::disconnect(connection);
    ASSERT_TRUE(arrived);
  }
};

struct FormatCase {
  const char* name; // the file's extension
  Coding coding;
  qint64 durationToleranceMs; // MP3 adds the encoder's delay and padding
};
const FormatCase kFormats[] = {
    {"wav", Coding::Wav, 0}, {"mp3", Coding::Mp3, 300}, {"opus", Coding::Opus, 0}, {"flac", Coding::Flac, 0}};

TEST_F(PlaybackTest, PlaysPausesAndSeeksEveryFormatInTheWindow) {
  PrivateSoundServer soundServer;
  ASSERT_TRUE(soundServer.started()) << "pulseaudio did not start";
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    writeRecording(dir.file(std::string("call.") + format.name), format.coding);
  }
  open();
  ASSERT_FALSE(bar()->isVisible());

  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string path = dir.file(std::string("call.") + format.name);
    play(path);
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_TRUE(bar()->message().isEmpty()) << bar()->message().toStdString();
    EXPECT_NEAR(static_cast<double>(bar()->duration()), 2000.0,
                static_cast<double>(format.durationToleranceMs));
    EXPECT_EQ(bar()->seekBar()->duration(), bar()->duration());
    // The tone comes first: the waveform is loud at the start and silent at the end.
    const std::vector<std::uint8_t>& peaks = bar()->seekBar()->waveform().peaks;
    ASSERT_FALSE(peaks.empty());
    EXPECT_GE(peaks[peaks.size() / 4], 200);
    EXPECT_LE(peaks.back(), 8);

    // It plays: the position moves on and the time shows it.
    ASSERT_TRUE(waitUntil([&] { return bar()->player()->position() > 200; }));
    EXPECT_TRUE(bar()->isPlaying());
    EXPECT_EQ(bar()->playButton()->toolTip().toStdString(), "Pause");
    EXPECT_TRUE(bar()->timeLabel()->text().endsWith(QStringLiteral(" / 0:02")))
        << bar()->timeLabel()->text().toStdString();

    // Play on the same recording pauses it, and again resumes it.
    controller->playRecording(QString::fromStdString(path));
    ASSERT_TRUE(waitUntil([&] { return bar()->player()->playbackState() == QMediaPlayer::PausedState; }));
    EXPECT_EQ(bar()->playButton()->toolTip().toStdString(), "Play");
    const qint64 pausedAt = bar()->player()->position();
    spinEventLoop(300);
    EXPECT_LE(bar()->player()->position(), pausedAt + 50);

    // A click on the seek bar's last quarter moves there.
    WaveformSeekBar* seek = bar()->seekBar();
    clickAt(seek, QPoint(seek->width() * 3 / 4, seek->height() / 2));
    EXPECT_TRUE(waitUntil([&] { return bar()->player()->position() >= bar()->duration() * 3 / 4 - 150; }));

    // And it plays to its end.
    bar()->playButton()->click();
    EXPECT_TRUE(waitUntil([&] { return bar()->player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 10000));
    EXPECT_TRUE(bar()->message().isEmpty()) << bar()->message().toStdString();
  }
}

// Decodes the recording through the player's own backend and device, as it would be played.
struct Decoded {
  std::vector<std::int16_t> samples; // mono, or the first channel
  int sampleRate = 0;
  bool finished = false;
};

Decoded decodeAsPlayed(const std::string& path) {
  Decoded decoded;
  const auto span = WaveformReader::audioSpan(path);
  EXPECT_TRUE(span);
  if (!span)
    return decoded;
  RecordingAudioDevice device(QString::fromStdString(path), static_cast<qint64>(span->end));
  EXPECT_TRUE(device.open(QIODevice::ReadOnly));
  QAudioDecoder decoder;
  QObject::connect(&decoder, &QAudioDecoder::bufferReady, [&] {
    const QAudioBuffer buffer = decoder.read();
    const QAudioFormat format = buffer.format();
    decoded.sampleRate = format.sampleRate();
    const int channels = format.channelCount();
    for (qsizetype frame = 0; frame < buffer.frameCount(); ++frame) {
      const qsizetype at = frame * channels;
      switch (format.sampleFormat()) {
      case QAudioFormat::Int16:
        decoded.samples.push_back(buffer.constData<qint16>()[at]);
        break;
      case QAudioFormat::Float:
        decoded.samples.push_back(
            static_cast<std::int16_t>(std::clamp(buffer.constData<float>()[at], -1.0f, 1.0f) * 32767.0f));
        break;
      case QAudioFormat::Int32:
        decoded.samples.push_back(static_cast<std::int16_t>(buffer.constData<qint32>()[at] >> 16));
        break;
      default:
        break;
      }
    }
  });
  QObject::connect(&decoder, &QAudioDecoder::finished, [&] { decoded.finished = true; });
  decoder.setSourceDevice(&device);
  decoder.start();
  EXPECT_TRUE(waitUntil([&] { return decoded.finished; }, 15000));
  return decoded;
}

TEST_F(PlaybackTest, TheBackendDecodesTheAudioAndNotTheTrailer) {
  qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string path = dir.file(std::string("call.") + format.name);
    writeRecording(path, format.coding);
    const Decoded decoded = decodeAsPlayed(path);
    ASSERT_TRUE(decoded.finished);
    ASSERT_GT(decoded.sampleRate, 0);
    const qint64 lengthMs = static_cast<qint64>(decoded.samples.size()) * 1000 / decoded.sampleRate;
    EXPECT_NEAR(static_cast<double>(lengthMs), 2000.0, static_cast<double>(format.durationToleranceMs));
    // The last 300 ms are the recorded silence: trailer bytes played as samples would be loud.
    const std::size_t tail = static_cast<std::size_t>(decoded.sampleRate) * 3 / 10;
    ASSERT_GT(decoded.samples.size(), tail);
    int loudest = 0;
    for (std::size_t i = decoded.samples.size() - tail; i < decoded.samples.size(); ++i)
      loudest = std::max(loudest, std::abs(static_cast<int>(decoded.samples[i])));
    EXPECT_LT(loudest, 300);
    // And the first half is the tone.
    int toneLoudest = 0;
    for (std::size_t i = 0; i < decoded.samples.size() / 3; ++i)
      toneLoudest = std::max(toneLoudest, std::abs(static_cast<int>(decoded.samples[i])));
    EXPECT_GT(toneLoudest, 20000);
  }
}

TEST_F(PlaybackTest, FilesThatCannotBePlayedShowWhyAndTheNextRecordingStillPlays) {
  PrivateSoundServer soundServer;
  ASSERT_TRUE(soundServer.started()) << "pulseaudio did not start";
  std::vector<std::uint8_t> garbage(50000);
  for (std::size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  CaptureFiles::writeFile(dir.file("garbage.mp3"), garbage);
  CaptureFiles::writeFile(dir.file("empty.wav"), {});
  std::vector<std::uint8_t> headerOnly = CaptureFiles::header(kRate, 0);
  const TrailerBytes trailer = noisyTrailer();
  headerOnly.insert(headerOnly.end(), trailer.begin(), trailer.end());
  CaptureFiles::writeFile(dir.file("header-only.wav"), headerOnly);
  CaptureFiles::writeFile(dir.file("garbage.opus"), garbage);
  // Real stream headers followed by noise and the trailer: the format is known, the audio is not there.
  for (const char* name : {"noise.opus", "noise.flac"}) {
    const std::string whole =
        writeRecording(dir.file(std::string("whole-") + name),
                       std::string(name).find("opus") != std::string::npos ? Coding::Opus : Coding::Flac);
    std::vector<std::uint8_t> bytes = CaptureFiles::readFile(whole);
    std::remove(whole.c_str());
    bytes.resize(47); // an Ogg page with the Opus header; the "fLaC" mark and most of the stream information
    bytes.insert(bytes.end(), garbage.begin(), garbage.end());
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    CaptureFiles::writeFile(dir.file(name), bytes);
  }
  writeWavRecording(dir.file("good.wav"));
  open();

  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"missing.wav", "The recording cannot be opened: it was moved, deleted or is not readable."},
      {"garbage.mp3", "This file is not a WAV, MP3, Opus or FLAC recording that can be played."},
      {"empty.wav", "This file is not a WAV, MP3, Opus or FLAC recording that can be played."},
      {"header-only.wav", "The recording holds no audio."},
      {"garbage.opus", "This file is not a WAV, MP3, Opus or FLAC recording that can be played."},
      {"noise.opus", "The recording holds no audio."},
      {"noise.flac", "The recording holds no audio."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    controller->playRecording(QString::fromStdString(dir.file(c.file)));
    ASSERT_TRUE(waitUntil([&] { return !bar()->message().isEmpty(); }));
    EXPECT_EQ(bar()->message().toStdString(), c.message);
    EXPECT_EQ(bar()->timeLabel()->text().toStdString(), c.message);
    EXPECT_FALSE(bar()->isPlaying());
    EXPECT_FALSE(bar()->playButton()->isEnabled());
    bar()->waitForWaveform();
    spinEventLoop(20);
  }
  play(dir.file("good.wav"));
  EXPECT_TRUE(bar()->message().isEmpty()) << bar()->message().toStdString();
  EXPECT_EQ(bar()->duration(), 2000);
  EXPECT_TRUE(bar()->playButton()->isEnabled());
  EXPECT_TRUE(waitUntil([&] { return bar()->player()->position() > 100; }));

  // A recording deleted while it plays stops with its card, without an error.
  std::remove(dir.file("good.wav").c_str());
  EXPECT_TRUE(waitUntil([&] { return bar()->player()->playbackState() == QMediaPlayer::StoppedState; }));
  EXPECT_TRUE(bar()->message().isEmpty()) << bar()->message().toStdString();
}

TEST_F(PlaybackTest, WithoutASoundOutputTheBarSaysSoAndStillShowsTheWaveform) {
  // No server at PULSE_SERVER: the desktop has no sound output.
  TempDir nowhere;
  qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + nowhere.file("none")));
  writeWavRecording(dir.file("call.wav"));
  open();
  play(dir.file("call.wav"));
  EXPECT_EQ(bar()->message().toStdString(), "There is no sound output to play the recording on.");
  EXPECT_FALSE(bar()->isPlaying());
  EXPECT_EQ(bar()->duration(), 2000);
  EXPECT_FALSE(bar()->seekBar()->waveform().peaks.empty());
  spinEventLoop(300);
  qunsetenv("PULSE_SERVER");
}

TEST_F(PlaybackTest, PlayingRightAfterTheSoundServerWasReplacedShowsNoOutputOrPlaysAndNeverCrashes) {
  writeWavRecording(dir.file("call.wav"));
  writeWavRecording(dir.file("other.wav"));
  open();
  {
    PrivateSoundServer first;
    ASSERT_TRUE(first.started()) << "pulseaudio did not start";
    play(dir.file("call.wav"));
    ASSERT_TRUE(waitUntil([&] { return bar()->player()->position() > 100; }));
    // Not under a playing stream: that leaves the framework's audio thread holding the server lock.
    ASSERT_TRUE(waitUntil([&] { return bar()->player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 10000));
  }
  // Started by hand: its constructor would wait until the framework has reconnected.
  PrivateSoundServer second(PrivateSoundServer::Wait::No);
  ASSERT_TRUE(second.started()) << "pulseaudio did not start";
  // The framework still lists the first server's output and has not reconnected yet: its audio thread
  // would write to a sink that never opened.
  controller->playRecording(QString::fromStdString(dir.file("other.wav")));
  spinEventLoop(500);
  EXPECT_TRUE(bar()->isPlaying() ||
              bar()->message().toStdString() == "There is no sound output to play the recording on.")
      << bar()->message().toStdString();

  // Once it has reconnected, recordings play again.
  ASSERT_TRUE(PrivateSoundServer::reachable());
  play(dir.file("call.wav"));
  EXPECT_TRUE(bar()->message().isEmpty()) << bar()->message().toStdString();
  EXPECT_TRUE(waitUntil([&] { return bar()->isPlaying() && bar()->player()->position() > 100; }));
  EXPECT_TRUE(waitUntil([&] { return bar()->player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 10000));
}

TEST_F(PlaybackTest, TheSeekBarDrawsThePlayedPartOfTheWaveformInTheHighlightColour) {
  writeWavRecording(dir.file("call.wav"));
  open();
  play(dir.file("call.wav"));
  WaveformSeekBar* seek = bar()->seekBar();
  seek->setPosition(500); // the middle of the tone
  const QImage image = seek->grab().toImage();
  const QColor highlight = seek->palette().color(QPalette::Highlight);
  auto highlightColumns = [&](int from, int to) {
    int count = 0;
    for (int x = from; x < to; ++x) {
      for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(x, y) == highlight) {
          ++count;
          break;
        }
      }
    }
    return count;
  };
  const int quarter = image.width() / 4;
  // Played: the first quarter, drawn as tall bars of the tone.
  EXPECT_GT(highlightColumns(0, quarter - 3), quarter / 2);
  EXPECT_EQ(highlightColumns(quarter + 3, image.width()), 0);
  const int middle = image.height() / 2;
  EXPECT_EQ(image.pixelColor(4, middle - image.height() / 3), highlight);
  if (!qEnvironmentVariableIsEmpty("ORVANE_PLAYER_GRAB"))
    controller->grab().save(qEnvironmentVariable("ORVANE_PLAYER_GRAB"));
}

TEST_F(PlaybackTest, ALongTitleIsShortenedAndLeavesTheWaveformMostOfTheBar) {
  PrivateSoundServer soundServer;
  ASSERT_TRUE(soundServer.started()) << "pulseaudio did not start";
  writeWavRecording(dir.file("call.wav"));
  writeWavRecording(dir.file("other.wav"));
  open();
  auto playTitled = [&](const char* file, const QString& title) {
    bool ready = false;
    const QMetaObject::Connection connection =
        QObject::connect(bar(), &PlaybackBar::waveformReady, [&] { ready = true; });
    bar()->playRecording(QString::fromStdString(dir.file(file)), title);
    const bool arrived = waitUntil([&] { return ready; });
    QObject::disconnect(connection);
    spinEventLoop(50);
    return arrived;
  };

  // A short title is shown whole, without a tool tip.
  ASSERT_TRUE(playTitled("other.wav", QStringLiteral("anna.k")));
  EXPECT_EQ(bar()->titleLabel()->text().toStdString(), "anna.k");
  EXPECT_TRUE(bar()->titleLabel()->toolTip().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return bar()->player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 10000));

  const QString title =
      QStringLiteral("a.partner.with.a.long.handle \u00b7 Sunday, December 13, 2026 2:20:50 AM "
                     "Central European Standard Time");
  ASSERT_TRUE(playTitled("call.wav", title));
  EXPECT_TRUE(bar()->titleLabel()->text().endsWith(QChar(0x2026)))
      << bar()->titleLabel()->text().toStdString();
  EXPECT_EQ(bar()->titleLabel()->toolTip(), title);
  EXPECT_GE(bar()->seekBar()->width(), bar()->width() / 2);
  ASSERT_TRUE(waitUntil([&] { return bar()->player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 10000));

  // A partner's name that looks like markup shows as typed, in the title and in its tool tip (which
  // the toolkit reads as markup when it looks like markup).
  const QString markup = QStringLiteral("<img src=\"/etc/hostname\"><b>partner</b>") + title;
  ASSERT_TRUE(playTitled("other.wav", markup));
  EXPECT_TRUE(markup.startsWith(bar()->titleLabel()->text().chopped(1)));
  const QString tip = bar()->titleLabel()->toolTip();
  QTextDocument tipShown;
  tipShown.setHtml(tip);
  EXPECT_EQ((Qt::mightBeRichText(tip) ? tipShown.toPlainText() : tip).toStdString(), markup.toStdString());
  // Done before the test's sound server goes away under a playing stream.
  ASSERT_TRUE(waitUntil([&] { return bar()->player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 10000));
}

// How the user leaves the recording that plays for another one.
enum class Switch { WhilePlaying, WhilePaused, RapidClicks, ToABrokenFile, OwnerClosed };
struct SwitchCase {
  const char* name;
  Switch how;
};
const SwitchCase kSwitches[] = {{"while playing", Switch::WhilePlaying},
                                {"while paused", Switch::WhilePaused},
                                {"rapid clicks", Switch::RapidClicks},
                                {"to a broken file", Switch::ToABrokenFile},
                                {"owner closed", Switch::OwnerClosed}};

// A deleted recording must not go on playing from a file that is gone, nor stay in the bar.
TEST_F(PlaybackTest, ARecordingThatLeavesTheListStopsPlayingAndTheBarCloses) {
  PrivateSoundServer soundServer;
  ASSERT_TRUE(soundServer.started()) << "pulseaudio did not start";
  const std::string first = writeWavRecording(dir.file("first.wav"));
  const std::string second = writeWavRecording(dir.file("second.wav"));
  const std::string third = writeWavRecording(dir.file("third.wav"));
  LibraryView& vc = open();
  ASSERT_EQ(model()->rowCount(), 3);

  // Another program removes a recording that is not playing: the bar plays on.
  play(first);
  ASSERT_TRUE(bar()->isVisible());
  std::filesystem::remove(second);
  ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 2; }));
  EXPECT_TRUE(bar()->isVisible());
  EXPECT_EQ(bar()->currentPath().toStdString(), first);

  // It removes the one that plays: the bar stops and closes.
  std::filesystem::remove(first);
  ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 1; }));
  EXPECT_FALSE(bar()->isVisible());
  EXPECT_TRUE(bar()->currentPath().isEmpty());
  EXPECT_EQ(bar()->player()->playbackState(), QMediaPlayer::StoppedState);

  // Played with Space and deleted with Delete here: the same, also for the last recording.
  view()->setCurrentIndex(row(0));
  view()->setFocus();
  QTest::keyClick(view(), Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return bar()->isPlaying(); }));
  EXPECT_EQ(bar()->currentPath().toStdString(), third);
  QTest::keyClick(view(), Qt::Key_Delete);
  QMessageBox* question = vc.openDialog();
  ASSERT_NE(question, nullptr);
  for (QAbstractButton* button : question->buttons()) {
    if (question->buttonRole(button) == QMessageBox::AcceptRole) {
      button->click();
      break;
    }
  }
  ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists(third); }));
  spinEventLoop(30);
  EXPECT_FALSE(bar()->isVisible());
  EXPECT_TRUE(bar()->currentPath().isEmpty());
  EXPECT_EQ(bar()->player()->playbackState(), QMediaPlayer::StoppedState);

  // A recording played again afterwards loads anew.
  const std::string fourth = writeWavRecording(dir.file("fourth.wav"));
  ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 1 && fileAt(0) == fourth; }));
  play(fourth);
  EXPECT_TRUE(bar()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return bar()->player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 10000));
}

TEST_F(PlaybackTest, SwitchingRecordingsWhileOnePlaysKeepsPlayingTheLastChoice) {
  PrivateSoundServer soundServer;
  ASSERT_TRUE(soundServer.started()) << "pulseaudio did not start";
  for (const FormatCase& format : kFormats)
    writeRecording(dir.file(std::string("call.") + format.name), format.coding);
  std::vector<std::uint8_t> garbage(50000);
  for (std::size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  CaptureFiles::writeFile(dir.file("garbage.mp3"), garbage);
  open();
  auto file = [&](const FormatCase& format) { return dir.file(std::string("call.") + format.name); };
  auto playingFor = [&](const std::string& path) {
    return waitUntil([&] {
      return bar()->currentPath() == QString::fromStdString(path) && bar()->isPlaying() &&
             bar()->player()->position() > 100;
    });
  };

  // Every round starts another of the codings: the audio thread is torn down while it writes each time.
  constexpr int kRounds = 6;
  for (const SwitchCase& c : kSwitches) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      const FormatCase& second = kFormats[static_cast<std::size_t>(round + 2) % std::size(kFormats)];
      const std::string a = file(kFormats[static_cast<std::size_t>(round) % std::size(kFormats)]);
      const std::string b = file(second);
      play(a);
      ASSERT_TRUE(playingFor(a));
      switch (c.how) {
      case Switch::WhilePlaying:
        controller->playRecording(QString::fromStdString(b));
        ASSERT_TRUE(playingFor(b));
        break;
      case Switch::WhilePaused:
        bar()->togglePlayPause();
        ASSERT_TRUE(waitUntil([&] { return bar()->player()->playbackState() == QMediaPlayer::PausedState; }));
        controller->playRecording(QString::fromStdString(b));
        ASSERT_TRUE(playingFor(b));
        break;
      case Switch::RapidClicks:
        for (const std::string& next : {b, a, b, a, b}) {
          controller->playRecording(QString::fromStdString(next));
          spinEventLoop(round * 5);
        }
        ASSERT_TRUE(playingFor(b));
        break;
      case Switch::ToABrokenFile:
        controller->playRecording(QString::fromStdString(dir.file("garbage.mp3")));
        EXPECT_EQ(bar()->message().toStdString(),
                  "This file is not a WAV, MP3, Opus or FLAC recording that can be played.");
        EXPECT_FALSE(bar()->isPlaying());
        play(b);
        ASSERT_TRUE(playingFor(b));
        break;
      case Switch::OwnerClosed:
        controller.reset();
        spinEventLoop(round * 5);
        open();
        play(b);
        ASSERT_TRUE(playingFor(b));
        break;
      }
      EXPECT_TRUE(bar()->message().isEmpty()) << bar()->message().toStdString();
      // The last choice's waveform is the one shown.
      ASSERT_TRUE(waitUntil([&] { return !bar()->seekBar()->waveform().peaks.empty(); }));
      EXPECT_NEAR(static_cast<double>(bar()->duration()), 2000.0,
                  static_cast<double>(second.durationToleranceMs));
    }
  }
  // Done before the test's sound server goes away under a playing stream.
  bar()->stop();
  spinEventLoop(100);
}

} // namespace
