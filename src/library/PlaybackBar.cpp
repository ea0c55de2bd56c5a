#include "library/PlaybackBar.h"

#include "library/PlainText.h"
#include "library/RecordingAudioDevice.h"
#include "library/WaveformCache.h"
#include "library/WaveformSeekBar.h"
#include "platform/QueuedWork.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QAudioSink>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

namespace {
const std::vector<LocalizedText> kPlayerTexts{
    {"player_play", "Play", "播放"},
    {"player_pause", "Pause", "暂停"},
    {"player_position", "Position in the recording", "录音中的位置"},
    {"player_cannot_open", "The recording cannot be opened: it was moved, deleted or is not readable.",
     "无法打开此录音:文件已被移动、删除或不可读取。"},
    {"player_unknown_format", "This file is not a WAV, MP3, Opus or FLAC recording that can be played.",
     "此文件不是可以播放的 WAV、MP3、Opus 或 FLAC 录音。"},
    {"player_no_audio", "The recording holds no audio.", "此录音不含任何声音。"},
    {"player_no_output", "There is no sound output to play the recording on.",
     "没有可用于播放录音的声音输出设备。"},
    // %1 is the media framework's own reason.
    {"player_failed", "The recording cannot be played: %1", "无法播放此录音:%1"},
};

constexpr int kMargin = 6;
constexpr int kSpacing = 8;
// The title takes at most this part of the bar's width: a card's long date would leave the waveform
// no room.
constexpr int kTitleWidthDivisor = 4;

// 0:07, 12:04, 1:02:09: as media players show it.
QString timeText(qint64 ms) {
  const qint64 seconds = std::max<qint64>(0, ms) / 1000;
  const qint64 hours = seconds / 3600;
  const QString minutesAndSeconds =
      QStringLiteral("%1:%2")
          .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
          .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds) : minutesAndSeconds;
}
} // namespace

PlaybackBar::PlaybackBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("playbackBar"));
  m_lang.applyTexts(texts());
  m_waveformThreads.setMaxThreadCount(1);

  m_playButton = new QToolButton(this);
  m_playButton->setObjectName(QStringLiteral("playPauseButton"));
  m_playButton->setAutoRaise(true);
  m_titleLabel = new QLabel(this);
  m_titleLabel->setObjectName(QStringLiteral("playbackTitle"));
  m_titleLabel->setTextFormat(Qt::PlainText);
  m_seekBar = new WaveformSeekBar(this);
  m_seekBar->setAccessibleName(QString::fromStdString(m_lang.text("player_position")));
  m_timeLabel = new QLabel(this);
  m_timeLabel->setObjectName(QStringLiteral("playbackTime"));
  m_timeLabel->setTextFormat(Qt::PlainText);
  m_timeLabel->setWordWrap(true);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kSpacing);
  layout->addWidget(m_playButton);
  layout->addWidget(m_titleLabel);
  layout->addWidget(m_seekBar, 1);
  layout->addWidget(m_timeLabel);

  connect(m_playButton, &QToolButton::clicked, this, &PlaybackBar::togglePlayPause);
  updatePlayButton();
  updateTime();
}

void PlaybackBar::ensurePlayer() {
  if (m_player)
    return;
  // Made on the first play: the media framework connects to the sound server, which a window that
  // plays nothing has no need of.
  // The FFmpeg backend comes with Qt's multimedia package and reads WAV, MP3, Ogg Opus and FLAC from a
  // device; the GStreamer one needs plugins a desktop may lack. The choice is read when the first player is
  // made.
  if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  m_player = new QMediaPlayer(this);
  m_audioOutput = new QAudioOutput(this);
  m_player->setAudioOutput(m_audioOutput);

  connect(m_seekBar, &WaveformSeekBar::seekRequested, m_player, &QMediaPlayer::setPosition);
  connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
    m_seekBar->setPosition(position);
    updateTime();
  });
  connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
    // The waveform's length is exact; the framework estimates an MP3's from its bit rate.
    if (m_seekBar->waveform().peaks.empty() && duration > 0) {
      m_durationMs = duration;
      m_seekBar->setDuration(duration);
      updateTime();
    }
  });
  connect(m_player, &QMediaPlayer::playbackStateChanged, this, &PlaybackBar::updatePlayButton);
  connect(m_player, &QMediaPlayer::errorOccurred, this, &PlaybackBar::onPlayerError);
}

PlaybackBar::~PlaybackBar() {
  // The waveform thread reports to this object: it ends first.
  m_waveformThreads.waitForDone();
  if (m_player)
    m_player->stop();
}

const std::vector<LocalizedText>& PlaybackBar::texts() {
  return kPlayerTexts;
}

bool PlaybackBar::isPlaying() const {
  return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

QString PlaybackBar::message() const {
  return m_message;
}

void PlaybackBar::playRecording(const QString& path, const QString& title) {
  if (path == m_path && m_message.isEmpty()) {
    togglePlayPause();
    return;
  }
  ensurePlayer();
  forgetRecording();
  m_path = path;
  m_title = title.isEmpty() ? QFileInfo(path).completeBaseName() : title;
  updateTitle();
  show();

  WaveformReader::Failure failure{};
  const std::optional<WaveformReader::AudioSpan> span =
      WaveformReader::audioSpan(path.toStdString(), &failure);
  if (!span || !WaveformReader::beginsWithAudio(path.toStdString(), *span, &failure)) {
    showFailure(failure);
    return;
  }
  auto* device = new RecordingAudioDevice(path, static_cast<qint64>(span->end), this);
  if (!device->open(QIODevice::ReadOnly)) {
    delete device;
    showFailure(WaveformReader::Failure::CannotOpen);
    return;
  }
  m_device = device;
  readWaveform(path);
  // The file name tells the framework the format; the device ends where the audio ends.
  m_player->setSourceDevice(device, QUrl::fromLocalFile(path));
  startPlaying();
  updateTime();
}

void PlaybackBar::togglePlayPause() {
  if (m_path.isEmpty() || !m_message.isEmpty())
    return;
  if (isPlaying())
    m_player->pause();
  else
    startPlaying();
}

bool PlaybackBar::soundOutputOpens(const QAudioDevice& output) {
  if (output.isNull())
    return false;
  // Qt 6.4's FFmpeg audio thread writes to whatever its sink's start() returns, null included. The
  // device list outlives the sound server (it stays after a restart until the framework reconnects),
  // so a stream is opened here first, on the same connection the player will use.
  auto* probe = new QAudioSink(output, output.preferredFormat());
  const bool opens = probe->start() != nullptr;
  probe->stop();
  // Its destructor runs the event loop: not from inside a click.
  probe->deleteLater();
  return opens;
}

bool PlaybackBar::startPlaying() {
  // The framework's audio thread fails hard when it is started without an output: no output, no start.
  const QAudioDevice output = QMediaDevices::defaultAudioOutput();
  if (!soundOutputOpens(output)) {
    showMessage(QString::fromStdString(m_lang.text("player_no_output")));
    return false;
  }
  m_audioOutput->setDevice(output);
  m_player->play();
  return true;
}

void PlaybackBar::stop() {
  if (!m_player)
    return;
  m_player->stop();
  m_player->setSourceDevice(nullptr);
  if (m_device)
    m_device->deleteLater();
  m_device = nullptr;
}

void PlaybackBar::unload() {
  forgetRecording();
  hide();
}

void PlaybackBar::forgetRecording() {
  stop();
  ++m_generation; // a waveform still being read is for nothing now
  m_path.clear();
  m_message.clear();
  m_durationMs = 0;
  m_seekBar->clearWaveform();
  m_seekBar->setDuration(0);
}

void PlaybackBar::readWaveform(const QString& path) {
  const quint64 generation = m_generation;
  const std::string file = path.toStdString();
  // Waveforms asked for earlier and not started yet would be thrown away: they are not read.
  m_waveformThreads.clear();
  m_waveformThreads.start([this, generation, file, path] {
    WaveformReader::Failure failure{};
    std::optional<Waveform> waveform = WaveformCache::loadOrRead(file, &failure);
    QueuedWork::later(this, [this, generation, path, waveform = std::move(waveform), failure] {
      if (generation != m_generation)
        return;
      if (!waveform) {
        showFailure(failure);
      } else {
        m_durationMs = waveform->durationMs;
        m_seekBar->setDuration(waveform->durationMs);
        m_seekBar->setWaveform(*waveform);
        m_seekBar->setPosition(m_player ? m_player->position() : 0);
        updateTime();
      }
      emit waveformReady(path);
    });
  });
}

void PlaybackBar::waitForWaveform() {
  m_waveformThreads.waitForDone();
}

void PlaybackBar::onPlayerError(QMediaPlayer::Error error, const QString& detail) {
  if (error == QMediaPlayer::NoError)
    return;
  showMessage(QString::fromStdString(m_lang.text("player_failed")).arg(detail));
}

void PlaybackBar::showFailure(WaveformReader::Failure failure) {
  switch (failure) {
  case WaveformReader::Failure::CannotOpen:
    showMessage(QString::fromStdString(m_lang.text("player_cannot_open")));
    break;
  case WaveformReader::Failure::UnknownFormat:
    showMessage(QString::fromStdString(m_lang.text("player_unknown_format")));
    break;
  case WaveformReader::Failure::NoAudio:
    showMessage(QString::fromStdString(m_lang.text("player_no_audio")));
    break;
  }
}

void PlaybackBar::showMessage(const QString& text) {
  stop();
  m_message = text;
  updateTime();
  updatePlayButton();
}

void PlaybackBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateTitle();
}

void PlaybackBar::updateTitle() {
  const int room = width() / kTitleWidthDivisor;
  const QString shown = m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, room);
  m_titleLabel->setText(shown);
  m_titleLabel->setToolTip(shown == m_title ? QString() : PlainText::shownAsTyped(m_title));
}

void PlaybackBar::updateTime() {
  if (!m_message.isEmpty()) {
    m_timeLabel->setText(m_message);
    m_timeLabel->setToolTip(PlainText::shownAsTyped(m_message));
    return;
  }
  m_timeLabel->setToolTip(QString());
  m_timeLabel->setText(timeText(m_player ? m_player->position() : 0) + QStringLiteral(" / ") +
                       timeText(m_durationMs));
}

void PlaybackBar::updatePlayButton() {
  const bool playing = isPlaying();
  m_playButton->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  const QString label = QString::fromStdString(m_lang.text(playing ? "player_pause" : "player_play"));
  m_playButton->setToolTip(label);
  m_playButton->setAccessibleName(label);
  m_playButton->setEnabled(!m_path.isEmpty() && m_message.isEmpty());
}
