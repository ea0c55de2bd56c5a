#pragma once

#include "library/Waveform.h"

#include <QWidget>

// The seek bar of the player, drawn over the recording's waveform: the part already played in the
// highlight colour. A click or a drag, or the arrow keys, ask for another position.
class WaveformSeekBar : public QWidget {
  Q_OBJECT
public:
  explicit WaveformSeekBar(QWidget* parent = nullptr);

  void setWaveform(const Waveform& waveform);
  void clearWaveform();
  const Waveform& waveform() const { return m_waveform; }
  void setDuration(qint64 durationMs);
  void setPosition(qint64 positionMs);
  qint64 duration() const { return m_durationMs; }
  qint64 position() const { return m_positionMs; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

signals:
  void seekRequested(qint64 positionMs);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  qint64 positionAt(int x) const;
  void requestPosition(qint64 positionMs);

  Waveform m_waveform;
  qint64 m_durationMs = 0;
  qint64 m_positionMs = 0;
};
