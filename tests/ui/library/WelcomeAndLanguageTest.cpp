#include "LibraryUiSupport.h"

#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "library/WelcomeView.h"

#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <thread>

namespace {
void postAttach(std::int64_t status) {
  postEvent(EventName::AttachSkypeStatus, EventPayload{{EventKey::AttachStatus, status}});
}

class Welcome : public ::testing::Test {
protected:
  void SetUp() override {
    Platform::setWorkspace(&workspace);
    ConfigObject::shareObj().setApplang("en");
  }
  void TearDown() override {
    Platform::setWorkspace(nullptr);
    ConfigObject::shareObj().setApplang("en");
  }
  std::unique_ptr<WelcomeView> make(const QSize& size = QSize(700, 500)) {
    auto view = std::make_unique<WelcomeView>(
        size, WelcomeView::SkypeLink{[this] { return attachStatusFromPayload(attach).value(); },
                                     [this] { return running; }});
    view->show();
    return view;
  }

  RecordingWorkspace workspace;
  std::int32_t attach = 0;
  bool running = false;
};

using Languages = LibraryViewFixture;
} // namespace

TEST_F(Welcome, TextAndButtonsFollowTheAttachStateAndWhetherTheClientRuns) {
  struct Case {
    std::int32_t status;
    bool running;
    const char* text;
    bool runButton;
    bool echoButton;
  };
  const Case cases[] = {
      {0, false, "Where is your Skype?", true, false},
      {0, true, "Waiting for the response of Skype ", false, false},
      {2, false, "Waiting for the response of Skype ", true, false},
      {2, true, "Waiting for the response of Skype ", false, false},
      {1, false, "Welcome to Orvane Recorder", false, true},
      {1, true, "Welcome to Orvane Recorder", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.running ? " running" : " not running"));
    attach = c.status;
    running = c.running;
    // Created in the state, and moved into it by the event.
    auto created = make();
    attach = 0;
    auto moved = make();
    postAttach(c.status);
    for (WelcomeView* view : {created.get(), moved.get()}) {
      EXPECT_EQ(view->welcomeText().toStdString(), c.text);
      EXPECT_EQ(view->runSkypeButton()->isVisible(), c.runButton);
      EXPECT_EQ(view->callEcho123Button()->isVisible(), c.echoButton);
      QPushButton* shown = c.echoButton ? view->callEcho123Button() : view->runSkypeButton();
      EXPECT_EQ(shown->geometry(), QRect(270, 310, 200, 40));
    }
  }
}

TEST_F(Welcome, TestCallButtonStaysOnceShownAndUnknownStatesChangeNothing) {
  attach = 1;
  auto view = make();
  running = true;
  postAttach(0);
  EXPECT_EQ(view->welcomeText(), "Waiting for the response of Skype ");
  EXPECT_TRUE(view->callEcho123Button()->isVisible());
  EXPECT_FALSE(view->runSkypeButton()->isVisible());
  running = false;
  postAttach(2);
  EXPECT_TRUE(view->callEcho123Button()->isVisible());
  EXPECT_TRUE(view->runSkypeButton()->isVisible());

  postAttach(7);
  EXPECT_EQ(view->welcomeText(), "Waiting for the response of Skype ");
  EXPECT_TRUE(view->runSkypeButton()->isVisible());
}

TEST_F(Welcome, StatusPostedOnAnotherThreadReachesTheViewOnItsOwnThread) {
  auto view = make();
  std::thread link([] { postAttach(1); });
  link.join();
  EXPECT_TRUE(waitUntil([&] { return view->attachSkypeStatus() == AttachStatus::Attached; }));
  EXPECT_EQ(view->welcomeText(), "Welcome to Orvane Recorder");
}

TEST_F(Welcome, OddSizesPlaceTheButtonAndCentreTheTextAlike) {
  auto view = make(QSize(701, 501));
  EXPECT_EQ(view->runSkypeButton()->pos(), QPoint(270, 310));
  // The gray text's ink lies around the centre line, below y 180.
  const QImage image = view->grab().toImage();
  int left = image.width(), right = -1, top = image.height();
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != QColor(Qt::white).rgb()) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
      }
  ASSERT_GE(right, 0) << "no text drawn";
  EXPECT_NEAR((left + right) / 2.0, 350, 4);
  EXPECT_GE(top, 180);
  EXPECT_LT(top, 200);
}

TEST_F(Welcome, ButtonsOpenTheClientAndItsTestCall) {
  attach = 1;
  auto attached = make();
  attach = 0;
  auto waiting = make();
  attached->callEcho123Button()->click();
  waiting->runSkypeButton()->click();
  EXPECT_EQ(workspace.requests(),
            (std::vector<RecordingWorkspace::Request>{{"url", "skype:echo123"}, {"url", "skype:"}}));
}

TEST_F(Languages, ChineseTextsWhenTheLanguageIsCz) {
  ConfigObject::shareObj().setApplang("cz");
  RecordFiles::write(dir.file("a.wav"));
  LibraryView& vc = open();

  EXPECT_EQ(vc.remarkField()->placeholderText(), QString::fromUtf8("请输入备注信息"));
  postEvent(EventName::DeleteRecord, EventPayload{{EventKey::Index, std::int64_t{0}}});
  spinEventLoop(20);
  QMessageBox* box = vc.openDialog();
  ASSERT_NE(box, nullptr);
  const QString date = vc.model()->index(0).data(RecordListModel::DateTextRole).toString();
  EXPECT_EQ(box->text(),
            QString::fromUtf8("要删除与 echo123 的通话录音(") + date + QString::fromUtf8(")吗?"));
  QStringList buttons;
  for (QAbstractButton* button : box->buttons())
    buttons << button->text();
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{QString::fromUtf8("取消"), QString::fromUtf8("确定")}));
  box->reject();

  RecordCardDelegate card;
  EXPECT_EQ(card.toolTipAt(RecordCardDelegate::buttonRect(RecordCardDelegate::PlayButton, 700, 35).center(),
                           QSize(700, 35)),
            QString::fromUtf8("播放录音"));
  WelcomeView welcome(QSize(700, 500),
                      WelcomeView::SkypeLink{[] { return AttachStatus::Attached; }, [] { return true; }});
  EXPECT_EQ(welcome.welcomeText(), QString::fromUtf8("连接Skype成功,现在可以进行通话录音了"));
  EXPECT_EQ(welcome.callEcho123Button()->text(), QString::fromUtf8("呼叫echo123语音测试系统"));
  EXPECT_EQ(welcome.callEcho123Button()->toolTip(), welcome.callEcho123Button()->text());
}

TEST_F(Languages, EveryOtherLanguageCodeGivesEnglish) {
  for (const char* code : {"en", "zh", "CZ", ""}) {
    ConfigObject::shareObj().setApplang(code);
    WelcomeView welcome(QSize(700, 500), WelcomeView::SkypeLink{[] { return AttachStatus::NotAttached; },
                                                                [] { return true; }});
    EXPECT_EQ(welcome.runSkypeButton()->text(), "Run Skype") << code;
    RecordCardDelegate card;
    EXPECT_EQ(card.getLText("flag_violet"), std::optional<std::string>("Purple")) << code;
  }
}
