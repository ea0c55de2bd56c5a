#pragma once

#include <QFile>
#include <QIODevice>

// A recording's file up to the end of its audio: the player reads the header and the samples (WAV)
// or the stream (MP3), and never the trailer that follows them, which would play as noise.
class RecordingAudioDevice : public QIODevice {
  Q_OBJECT
public:
  RecordingAudioDevice(const QString& path, qint64 audioEnd, QObject* parent = nullptr);

  bool open(OpenMode mode) override;
  void close() override;
  bool isSequential() const override { return false; }
  qint64 size() const override;
  bool seek(qint64 pos) override;

protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 maxSize) override;

private:
  QFile m_file;
  qint64 m_audioEnd;
};
