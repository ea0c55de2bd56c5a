#include "library/WaveformSeekBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int kHeight = 36;
constexpr int kMinimumWidth = 120;
constexpr int kBarWidth = 2; // one column of the waveform, with a one-pixel gap after it
constexpr int kBarStep = 3;
constexpr int kVerticalMargin = 3;
// The arrow keys step this far; Page Up and Page Down ten times as far.
constexpr qint64 kKeyStepMs = 5000;
} // namespace

WaveformSeekBar::WaveformSeekBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("waveformSeekBar"));
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

void WaveformSeekBar::setWaveform(const Waveform& waveform) {
  m_waveform = waveform;
  update();
}

void WaveformSeekBar::clearWaveform() {
  m_waveform = Waveform{};
  update();
}

void WaveformSeekBar::setDuration(qint64 durationMs) {
  m_durationMs = std::max<qint64>(0, durationMs);
  update();
}

void WaveformSeekBar::setPosition(qint64 positionMs) {
  m_positionMs = std::clamp<qint64>(positionMs, 0, std::max<qint64>(0, m_durationMs));
  update();
}

QSize WaveformSeekBar::sizeHint() const {
  return {400, kHeight};
}

QSize WaveformSeekBar::minimumSizeHint() const {
  return {kMinimumWidth, kHeight};
}

void WaveformSeekBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QRect area = rect().adjusted(0, kVerticalMargin, 0, -kVerticalMargin);
  const QColor played = palette().color(QPalette::Highlight);
  QColor ahead = palette().color(QPalette::WindowText);
  ahead.setAlphaF(0.35f);
  const int playedWidth = m_durationMs > 0 ? static_cast<int>(m_positionMs * area.width() / m_durationMs) : 0;
  const int middle = area.center().y();
  const std::size_t count = m_waveform.peaks.size();
  for (int x = 0; x + kBarWidth <= area.width(); x += kBarStep) {
    int peak = 0;
    if (count > 0) {
      // Each column shows the loudest slice under it.
      std::size_t first = static_cast<std::size_t>(x) * count / static_cast<std::size_t>(area.width());
      const std::size_t last = std::max(first + 1, static_cast<std::size_t>(x + kBarStep) * count /
                                                       static_cast<std::size_t>(area.width()));
      for (; first < last && first < count; ++first)
        peak = std::max<int>(peak, m_waveform.peaks[first]);
    }
    const int half = std::max(1, peak * (area.height() / 2) / 255);
    painter.fillRect(QRect(area.left() + x, middle - half, kBarWidth, 2 * half),
                     x < playedWidth ? played : ahead);
  }
  painter.fillRect(QRect(area.left() + std::min(playedWidth, area.width() - 1), area.top(), 1, area.height()),
                   played);
  if (hasFocus()) {
    QPen pen(palette().color(QPalette::Highlight));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

qint64 WaveformSeekBar::positionAt(int x) const {
  if (width() <= 0)
    return 0;
  return std::clamp<qint64>(static_cast<qint64>(x) * m_durationMs / width(), 0, m_durationMs);
}

void WaveformSeekBar::requestPosition(qint64 positionMs) {
  if (m_durationMs <= 0)
    return;
  setPosition(positionMs);
  emit seekRequested(m_positionMs);
}

void WaveformSeekBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    requestPosition(positionAt(event->position().toPoint().x()));
}

void WaveformSeekBar::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton)
    requestPosition(positionAt(event->position().toPoint().x()));
}

void WaveformSeekBar::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
  case Qt::Key_Left:
    requestPosition(m_positionMs - kKeyStepMs);
    break;
  case Qt::Key_Right:
    requestPosition(m_positionMs + kKeyStepMs);
    break;
  case Qt::Key_PageUp:
    requestPosition(m_positionMs - 10 * kKeyStepMs);
    break;
  case Qt::Key_PageDown:
    requestPosition(m_positionMs + 10 * kKeyStepMs);
    break;
  case Qt::Key_Home:
    requestPosition(0);
    break;
  case Qt::Key_End:
    requestPosition(m_durationMs);
    break;
  default:
    QWidget::keyPressEvent(event);
  }
}
