#include "library/WelcomeView.h"

#include "events/EventNames.h"
#include "library/WindowColor.h"
#include "platform/QueuedWork.h"
#include "skype/SkypeObject.h"
#include "util/Platform.h"
#include "util/Workspace.h"

#include <QPainter>
#include <QPushButton>

namespace {
const std::vector<LocalizedText> kWelcomeTexts{
    {"call_echo123_title", "Call Sound Test Services", "呼叫echo123语音测试系统"},
    {"run_skype", "Run Skype", "运行Skype"},
    {"waiting_skype", "Waiting for the response of Skype ",
     "请查看Skype窗口,在出现的提示窗口中 选择允许访问即可!"},
    {"connect_skype_ok", "Welcome to Orvane Recorder", "连接Skype成功,现在可以进行通话录音了"},
    {"pls_run_skype", "Where is your Skype?", "请首先运行Skype,在Skype的弹出窗口中 选择允许访问"},
};

constexpr const char* kRunSkypeUrl = "skype:";
constexpr const char* kEchoTestUrl = "skype:echo123";
} // namespace

WelcomeView::SkypeLink WelcomeView::SkypeLink::shared() {
  return SkypeLink{[] { return SkypeObject::SkypeManager().attachedSkype(); },
                   [] { return SkypeObject::SkypeManager().skypeIsRunning(); }};
}

WelcomeView::WelcomeView(const QSize& size, SkypeLink link, QWidget* parent)
    : QWidget(parent), m_link(std::move(link)) {
  setGeometry(0, 0, size.width(), size.height());
  m_lang.applyTexts(texts());
  initButton();
  m_attachObserver = observeEvent(EventName::AttachSkypeStatus,
                                  [this](const EventPayload& payload) { onAttachSkypeStatus(payload); });
  // A view made after attaching starts in the attached look.
  m_attachSkypeStatus = m_link.attachedSkype ? m_link.attachedSkype() : AttachStatus::NotAttached;
  layoutForState();
}

WelcomeView::~WelcomeView() {
  m_attachObserver.reset();
}

const std::vector<LocalizedText>& WelcomeView::texts() {
  return kWelcomeTexts;
}

void WelcomeView::initButton() {
  auto makeButton = [this](const char* key) {
    auto* button = new QPushButton(QString::fromStdString(m_lang.text(key)), this);
    button->setGeometry(0, 0, kButtonWidth, kButtonHeight);
    button->setToolTip(button->text());
    button->hide();
    return button;
  };
  m_callEcho123Button = makeButton("call_echo123_title");
  m_runSkypeButton = makeButton("run_skype");
  connect(m_callEcho123Button, &QPushButton::clicked, this, &WelcomeView::onCallEcho123ButtonClick);
  connect(m_runSkypeButton, &QPushButton::clicked, this, &WelcomeView::onRunSkypeButtonClick);
}

void WelcomeView::onAttachSkypeStatus(const EventPayload& payload) {
  const auto value = payload.integer(EventKey::AttachStatus);
  const auto status = value ? attachStatusFromPayload(*value) : std::nullopt;
  // The status may be posted on another thread: the view changes on its own thread only.
  QueuedWork::nowOrLater(this, [this, status] { setAttachStatus(status); });
}

void WelcomeView::setAttachStatus(std::optional<AttachStatus> status) {
  m_attachSkypeStatus = status;
  layoutForState();
  repaint();
}

void WelcomeView::onCallEcho123ButtonClick() {
  Platform::workspace().openUrl(kEchoTestUrl);
}

void WelcomeView::onRunSkypeButtonClick() {
  Platform::workspace().openUrl(kRunSkypeUrl);
}

QString WelcomeView::welcomeText() const {
  return m_welcomeTextKey.empty() ? QString() : QString::fromStdString(m_lang.text(m_welcomeTextKey));
}

void WelcomeView::layoutForState() {
  const int centerX = width() / 2;
  const int buttonTop = height() / 2 + kButtonBelowMiddle;
  const QPoint buttonAt(centerX - kButtonLeftOfCenter, buttonTop);
  if (!m_attachSkypeStatus)
    return; // an unknown status leaves text and buttons as they are
  switch (*m_attachSkypeStatus) {
  case AttachStatus::Attached:
    m_welcomeTextKey = "connect_skype_ok";
    m_runSkypeButton->hide();
    m_callEcho123Button->move(buttonAt);
    m_callEcho123Button->show();
    break;
  case AttachStatus::Refused: {
    m_welcomeTextKey = "waiting_skype";
    const bool running = m_link.skypeIsRunning && m_link.skypeIsRunning();
    m_runSkypeButton->setVisible(!running);
    m_runSkypeButton->move(buttonAt);
    break;
  }
  case AttachStatus::NotAttached: {
    const bool running = m_link.skypeIsRunning && m_link.skypeIsRunning();
    m_welcomeTextKey = running ? "waiting_skype" : "pls_run_skype";
    m_runSkypeButton->setVisible(!running);
    m_runSkypeButton->move(buttonAt);
    break;
  }
  }
}

void WelcomeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutForState();
}

void WelcomeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), WindowColor::current());
  const QString text = welcomeText();
  if (text.isEmpty())
    return;
  QFont font(QStringLiteral("Times"));
  font.setPixelSize(kTextSize);
  painter.setFont(font);
  painter.setPen(Qt::gray);
  const QFontMetrics metrics(font);
  const int textWidth = metrics.horizontalAdvance(text);
  // The point is the text's top-left corner: centred on the view's middle, 180 below its top.
  painter.drawText(QPoint(width() / 2 - textWidth / 2, kTextTop + metrics.ascent()), text);
}
