#pragma once

#include <QColor>
#include <QFont>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QString>

#include <vector>

// The texts painted on a CardPaintRecorder, each with its pen colour and font.
struct PaintedTexts {
  struct Text {
    QString text;
    QColor color;
    QFont font;
  };
  std::vector<Text> texts;

  // The painted text that starts with prefix, or nullptr.
  const Text* find(const QString& prefix) const {
    for (const Text& text : texts) {
      if (text.text.startsWith(prefix))
        return &text;
    }
    return nullptr;
  }
};

// A paint device that keeps the texts painted on it, so a test can read what a card shows (and in
// which colour and font) without reading pixels.
class CardPaintRecorder : public QPaintDevice {
public:
  explicit CardPaintRecorder(QSize size) : m_size(size) {}
  ~CardPaintRecorder() override = default;

  QPaintEngine* paintEngine() const override { return &m_engine; }
  const PaintedTexts& painted() const { return m_engine.painted; }

protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
    case PdmWidth:
      return m_size.width();
    case PdmHeight:
      return m_size.height();
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
      return 96;
    case PdmDepth:
      return 32;
    case PdmDevicePixelRatio:
      return 1;
    case PdmDevicePixelRatioScaled:
      return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    default:
      return QPaintDevice::metric(metric);
    }
  }

private:
  class Engine : public QPaintEngine {
  public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override {
      painted.texts.push_back({item.text(), state->pen().color(), item.font()});
    }
    Type type() const override { return QPaintEngine::User; }
    PaintedTexts painted;
  };

  QSize m_size;
  mutable Engine m_engine;
};
