#include "app/QuitProgressWindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const std::vector<LocalizedText> kTexts = {
    {"saving_before_quit", "Saving recordings before quitting...", "正在保存录音,完成后退出..."},
    {"saving_count", "Recordings still being saved: %1", "正在保存的录音: %1"},
};
} // namespace

QuitProgressWindow::QuitProgressWindow(const std::string& applang, std::function<std::size_t()> runningSaves,
                                       std::function<void()> done, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_runningSaves(std::move(runningSaves)), m_done(std::move(done)), m_message(new QLabel(this)),
      m_timer(new QTimer(this)) {
  setObjectName(QStringLiteral("QuitProgressWindow"));
  m_lang.applyTexts(kTexts, applang);
  setWindowTitle(QStringLiteral("Orvane Recorder"));
  auto* title = new QLabel(QString::fromStdString(m_lang.text("saving_before_quit")), this);
  auto* bar = new QProgressBar(this);
  bar->setRange(0, 0); // busy: the save threads report no progress
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addWidget(bar);
  layout->addWidget(m_message);
  setMinimumWidth(360);
  connect(m_timer, &QTimer::timeout, this, &QuitProgressWindow::poll);
  m_timer->start(kPollMs);
  poll();
}

void QuitProgressWindow::poll() {
  if (m_finished)
    return;
  const std::size_t running = m_runningSaves();
  m_message->setText(QString::fromStdString(m_lang.text("saving_count")).arg(running));
  if (running > 0)
    return;
  m_finished = true;
  m_timer->stop();
  hide();
  if (m_done)
    m_done();
}

void QuitProgressWindow::reject() {}
