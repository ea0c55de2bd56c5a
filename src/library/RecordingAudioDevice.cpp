#include "library/RecordingAudioDevice.h"

#include <algorithm>

RecordingAudioDevice::RecordingAudioDevice(const QString& path, qint64 audioEnd, QObject* parent)
    : QIODevice(parent), m_file(path), m_audioEnd(audioEnd) {}

bool RecordingAudioDevice::open(OpenMode mode) {
  if (mode != ReadOnly || !m_file.open(QIODevice::ReadOnly))
    return false;
  return QIODevice::open(mode);
}

void RecordingAudioDevice::close() {
  m_file.close();
  QIODevice::close();
}

qint64 RecordingAudioDevice::size() const {
  return m_audioEnd;
}

bool RecordingAudioDevice::seek(qint64 pos) {
  if (pos < 0 || pos > m_audioEnd || !m_file.seek(pos))
    return false;
  return QIODevice::seek(pos);
}

qint64 RecordingAudioDevice::readData(char* data, qint64 maxSize) {
  const qint64 left = m_audioEnd - m_file.pos();
  if (left <= 0)
    return 0;
  return m_file.read(data, std::min(maxSize, left));
}

qint64 RecordingAudioDevice::writeData(const char*, qint64) {
  return -1;
}
