#pragma once

#include "config/TextTable.h"
#include "library/WaveformReader.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>

class QAudioDevice;
class QAudioOutput;
class QLabel;
class QToolButton;
class RecordingAudioDevice;
class WaveformSeekBar;

// The player under the list: plays one recording at a time inside the window, with play/pause, its
// position and length, and a seek bar over its waveform. The waveform is read on a thread of the
// bar's own (or taken from the cache beside the recordings); the trailer is never played.
class PlaybackBar : public QWidget {
  Q_OBJECT
public:
  explicit PlaybackBar(QWidget* parent = nullptr);
  ~PlaybackBar() override;

  static const std::vector<LocalizedText>& texts();

  // Plays the recording at path, named title in the bar; the one that is loaded already pauses or
  // resumes.
  void playRecording(const QString& path, const QString& title = QString());
  void togglePlayPause();
  void stop();
  // Stops, forgets the recording and hides the bar (its file has left the list).
  void unload();

  QString currentPath() const { return m_path; }
  bool isPlaying() const;
  // The message in place of the time: why the recording cannot be played, empty when it can.
  QString message() const;
  // The length of the loaded recording in milliseconds, once it is known.
  qint64 duration() const { return m_durationMs; }

  // The media player, from the first play on.
  QMediaPlayer* player() const { return m_player; }
  WaveformSeekBar* seekBar() const { return m_seekBar; }
  QToolButton* playButton() const { return m_playButton; }
  QLabel* titleLabel() const { return m_titleLabel; }
  QLabel* timeLabel() const { return m_timeLabel; }
  // Waits until the waveform being read is in (tests).
  void waitForWaveform();
  // Whether a stream can be opened on output now: the media framework's sound server connection is up.
  static bool soundOutputOpens(const QAudioDevice& output);

signals:
  // The waveform of the recording at path was read, or could not be.
  void waveformReady(const QString& path);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void ensurePlayer();
  // Stops and clears what the bar holds of the loaded recording.
  void forgetRecording();
  // Shows the title shortened to its part of the bar, whole in its tool tip.
  void updateTitle();
  // Plays the loaded recording on the default output; with none, says so.
  bool startPlaying();
  void showMessage(const QString& text);
  void showFailure(WaveformReader::Failure failure);
  void updateTime();
  void updatePlayButton();
  void readWaveform(const QString& path);
  void onPlayerError(QMediaPlayer::Error error, const QString& detail);

  TextTable m_lang;
  QToolButton* m_playButton = nullptr;
  QLabel* m_titleLabel = nullptr;
  WaveformSeekBar* m_seekBar = nullptr;
  QLabel* m_timeLabel = nullptr;
  QMediaPlayer* m_player = nullptr;
  QAudioOutput* m_audioOutput = nullptr;
  QPointer<RecordingAudioDevice> m_device;
  QString m_path;
  QString m_title;
  QString m_message;
  qint64 m_durationMs = 0;
  quint64 m_generation = 0; // a waveform read for an earlier recording is dropped
  QThreadPool m_waveformThreads;
};
