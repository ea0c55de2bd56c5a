#include "app/MainWindowController.h"

#include "app/MainWindow.h"
#include "config/ConfigObject.h"
#include "events/EventNames.h"
#include "library/NamedImage.h"
#include "library/PlainText.h"
#include "platform/QtMainQueue.h"
#include "platform/QueuedWork.h"
#include "recording/CallManager.h"
#include "recording/SkypeCallObject.h"
#include "skype/SkypeObject.h"
#include "util/Platform.h"
#include "util/Workspace.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

namespace {

const std::vector<LocalizedText> kTexts = {
    {"connect_ok", "Ready", "准备就绪"},
    {"waiting_skype", "connecting...", "等待Skype连接,请查看Skype窗口..."},
    {"recording", "Recording...", "正在录音中..."},
    {"saving", "Saving...", "正在保存..."},
    {"savefaild", "Failed to save file!", "保存失败!"},
    {"recordfailed", "Cannot record: the folder for captures cannot be created!",
     "无法录音:无法创建录音临时文件夹!"},
    {"recording_app", "Recording %1", "正在录制 %1"},
    {"recordfailed_app", "Cannot record %1: %2", "无法录制 %1:%2"},
    {"soundserver_watching", "Watching applications through the sound server",
     "正在通过声音服务器监视应用程序"},
    {"soundserver_unavailable", "Sound server not available", "声音服务器不可用"},
    {"recordbutton_tip", "Record the skype call", "对Skype通话录音"},
    {"recordbutton_nocall_tip", "No call to record", "没有可以录音的通话"},
    {"stoprecord", "Stop Record", "停止录音"},
    {"openfolderbutton_tip", "Show records in File Manager", "在文件管理器中显示录音文件"},
    {"preferencebutton_tip", "Preferences", "首选项"},
    {"view_new", "View new version", "查看新版本"},
    {"next_time", "Remind me later", "下次再说"},
    {"goto_web_download", "New update is available,Download it now?", "有新的版本,是否访问网站下载新版本?"},
    {"pls_goto_web_download", "New update is available,Please download it now !",
     "有新的版本,请到网站下载新版本!"},
};

constexpr const char* kWindowTitle = "Orvane Recorder";
constexpr const char* kRecordIdle = "record1.png";
constexpr const char* kRecordActive = "record2.png";
constexpr const char* kPresenceOnline = "PresenceOnline@2x";
constexpr const char* kPresenceAway = "PresenceAway@2x";
constexpr const char* kPresenceDnd = "PresenceDoNotDisturb@2x.png";
constexpr const char* kPresenceOffline = "PresenceOffline@2x.png";
constexpr const char* kUpdateIcon = "SkypeHome.png";
constexpr const char* kOpenFolderImage = "documents-32.png";
constexpr const char* kImageProperty = "imageName";
constexpr const char* kPaletteLabelProperty = "paletteLabel";

// User status values of the client.
constexpr std::int32_t kUserOnline = 1;
constexpr std::int32_t kUserAway = 2;
constexpr std::int32_t kUserDnd = 4;
constexpr std::int32_t kUserSkypeMe = 7;

} // namespace

MainWindowController::MainWindowController(MainWindow* window, Environment environment)
    : QObject(window), m_env(std::move(environment)), m_window(window) {
  if (!m_env.link)
    m_env.link = &SkypeObject::SkypeManager();
  if (!m_env.calls)
    m_env.calls = &CallManager::SingleCallManager();
  if (!m_env.config)
    m_env.config = &ConfigObject::shareObj();
  if (!m_env.center)
    m_env.center = &EventCenter::defaultCenter();
  if (!m_env.upgradeHostSet && m_env.upgrade.host.empty())
    m_env.upgrade.host = UpdateCheck::updateHost();
  if (!m_env.upgrade.userHandle) {
    SkypeObject* link = m_env.link;
    m_env.upgrade.userHandle = [link] { return link->userHandle(); };
  }
  if (!m_env.upgrade.mainQueue) {
    static QtMainQueue mainQueue;
    m_env.upgrade.mainQueue = &mainQueue;
  }
  m_upgrade = UpdateCheck::create(m_env.upgrade);
  windowDidLoad();
}

MainWindowController::~MainWindowController() {
  // Handlers may be running on other threads; after this no handler touches the controller.
  m_observers.clear();
}

QString MainWindowController::text(const char* key) const {
  return QString::fromStdString(m_lang.text(key));
}

void MainWindowController::applyTexts() {
  m_lang.applyTexts(kTexts, m_env.config->applang());
}

void MainWindowController::windowDidLoad() {
  applyTexts();
  m_isShowUpdate = false;
  m_window->setWindowTitle(QString::fromUtf8(kWindowTitle));

  m_toolbar = new QToolBar(m_window);
  m_toolbar->setObjectName(QStringLiteral("mainToolbar"));
  m_toolbar->setMovable(false);
  m_toolbar->setIconSize(QSize(32, 32));
  m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  m_toolbar->toggleViewAction()->setEnabled(false);
  m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
  m_toolbarRecord = m_toolbar->addAction(QString());
  m_toolbarRecord->setObjectName(QStringLiteral("toolbarRecord"));
  setImage(m_toolbarRecord, kRecordIdle);
  m_toolbarPreferences =
      m_toolbar->addAction(m_window->style()->standardIcon(QStyle::SP_FileDialogDetailedView), QString());
  m_toolbarPreferences->setObjectName(QStringLiteral("toolbarPreferences"));
  m_toolbarOpenfolder = m_toolbar->addAction(QString());
  m_toolbarOpenfolder->setObjectName(QStringLiteral("toolbarOpenfolder"));
  setImage(m_toolbarOpenfolder, kOpenFolderImage);
  auto* spacer = new QWidget(m_toolbar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_toolbar->addWidget(spacer);
  m_myHandle = m_toolbar->addAction(QString());
  m_myHandle->setObjectName(QStringLiteral("myHandle"));
  m_skypeStatus = m_toolbar->addAction(QString());
  m_skypeStatus->setObjectName(QStringLiteral("skypeStatus"));
  m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
  // The identity and the presence only show; they have no command.
  if (auto* button = qobject_cast<QToolButton*>(m_toolbar->widgetForAction(m_myHandle))) {
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  if (QWidget* button = m_toolbar->widgetForAction(m_skypeStatus))
    button->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Toolbar buttons act on a click, like a window's toolbar; none of them should take the focus.
  for (QAction* item : m_toolbar->actions()) {
    if (QWidget* button = m_toolbar->widgetForAction(item))
      button->setFocusPolicy(Qt::NoFocus);
  }

  m_myHandleText = new QLabel(m_window);
  m_myHandleText->setObjectName(QStringLiteral("myHandleText"));
  m_callStatusText = new QLabel(m_window);
  m_callStatusText->setObjectName(QStringLiteral("callStatusText"));
  m_soundServerText = new QLabel(m_window);
  m_soundServerText->setObjectName(QStringLiteral("soundServerText"));
  // They show names of people and programs and the system's reasons, never markup.
  for (QLabel* label : {m_myHandleText, m_callStatusText, m_soundServerText})
    label->setTextFormat(Qt::PlainText);
  m_window->statusBar()->addWidget(m_myHandleText, 1);
  m_window->statusBar()->addPermanentWidget(m_soundServerText);
  m_window->statusBar()->addPermanentWidget(m_callStatusText);
  m_window->statusBar()->setSizeGripEnabled(true);

  connect(m_toolbarRecord, &QAction::triggered, this, [this] { toolbarRecordAction(); });
  connect(m_toolbarPreferences, &QAction::triggered, this, [this] { toolbarPreferenceAction(); });
  connect(m_toolbarOpenfolder, &QAction::triggered, this, [this] { toolbarOpenFolder(); });

  initToolbarItem();

  EventCenter& center = *m_env.center;
  auto observe = [&](const char* name, void (MainWindowController::*handler)(const EventPayload&)) {
    m_observers.add(
        center.addObserver(name, [this, handler](const EventPayload& p) { (this->*handler)(p); }));
  };
  observe(EventName::SkypeHandle, &MainWindowController::onSkypeHandle);
  observe(EventName::UserStatus, &MainWindowController::onUserStatus);
  observe(EventName::UserFullName, &MainWindowController::onUserFullname);
  observe(EventName::SaveRecordResult, &MainWindowController::onSaveRecordResult);
  observe(EventName::StartRecord, &MainWindowController::onStartRecord);
  observe(EventName::StopRecord, &MainWindowController::onStopRecord);
  observe(EventName::CallStatusChanged, &MainWindowController::onCallStatusChanged);
  observe(EventName::RecordFailed, &MainWindowController::onRecordFailed);
  observe(EventName::AttachSkypeStatus, &MainWindowController::onAttachSkypeStatus);
  observe(EventName::UpgradeResult, &MainWindowController::onCheckUpgradeResult);
  observe(EventName::SoundServerState, &MainWindowController::onSoundServerState);
}

void MainWindowController::initToolbarItem() {
  setImage(m_skypeStatus, kPresenceOffline);
  m_myHandleText->setText(text("waiting_skype"));
  updateRecordButton();
  m_toolbarOpenfolder->setToolTip(text("openfolderbutton_tip"));
  m_toolbarPreferences->setToolTip(text("preferencebutton_tip"));
}

void MainWindowController::setImage(QAction* item, const char* name) {
  item->setIcon(NamedImage::icon(name));
  item->setProperty(kImageProperty, QString::fromUtf8(name));
}

QString MainWindowController::imageName(const QAction* item) {
  return item->property(kImageProperty).toString();
}

QString MainWindowController::paletteLabel(const QAction* item) {
  return item->property(kPaletteLabelProperty).toString();
}

const char* MainWindowController::presenceImageName(std::int32_t userStatus) {
  switch (userStatus) {
  case kUserOnline:
  case kUserSkypeMe:
    return kPresenceOnline;
  case kUserAway:
    return kPresenceAway;
  case kUserDnd:
    return kPresenceDnd;
  default:
    return kPresenceOffline;
  }
}

void MainWindowController::onMain(std::function<void()> work, bool mayRunNow) {
  if (mayRunNow)
    QueuedWork::nowOrLater(this, std::move(work));
  else
    QueuedWork::later(this, std::move(work));
}

void MainWindowController::onAttachSkypeStatus(const EventPayload& payload) {
  const auto value = payload.integer(EventKey::AttachStatus);
  const auto status = value ? attachStatusFromPayload(*value) : std::nullopt;
  if (!status)
    return;
  onMain(
      [this, status] {
        if (*status == AttachStatus::Attached) {
          m_myHandleText->setText(text("connect_ok"));
          m_env.link->cmd_getUserFullName();
        } else {
          initToolbarItem();
        }
      },
      true);
}

void MainWindowController::onSkypeHandle(const EventPayload&) {
  std::shared_ptr<UpdateCheck> upgrade = m_upgrade;
  // The first request's callbacks need the main thread's event loop.
  onMain([upgrade] { upgrade->doUpgrade_Async(); }, true);
}

void MainWindowController::onUserStatus(const EventPayload&) {
  onMain([this] { setImage(m_skypeStatus, presenceImageName(m_env.link->userStatus())); }, false);
}

void MainWindowController::onUserFullname(const EventPayload&) {
  onMain(
      [this] {
        const QString name = QString::fromStdString(m_env.link->userFullName());
        const QString mood = QString::fromStdString(m_env.link->userMood());
        m_myHandle->setText(name);
        m_myHandle->setProperty(kPaletteLabelProperty, mood);
        m_myHandle->setToolTip(PlainText::shownAsTyped(mood));
        m_myHandleText->setText(name);
      },
      false);
}

void MainWindowController::setRecordingLook(bool recording) {
  setImage(m_toolbarRecord, recording ? kRecordActive : kRecordIdle);
  m_showsRecording = recording;
  updateRecordButton();
  emit recordingShown(recording);
}

// A button that does nothing when pressed looks broken: it is off, and says why, while there is no
// call it could record.
void MainWindowController::updateRecordButton() {
  const bool recording = m_showsRecording || m_env.calls->haveRecording();
  const bool callToRecord = recording || m_env.calls->canToggleRecording();
  m_toolbarRecord->setEnabled(callToRecord);
  m_toolbarRecord->setToolTip(
      text(recording ? "stoprecord" : (callToRecord ? "recordbutton_tip" : "recordbutton_nocall_tip")));
}

void MainWindowController::onCallStatusChanged(const EventPayload&) {
  onMain([this] { updateRecordButton(); }, false);
}

void MainWindowController::onStartRecord(const EventPayload& payload) {
  const std::optional<std::string> application = payload.text(EventKey::Application);
  onMain(
      [this, application] {
        m_callStatusText->setText(application
                                      ? text("recording_app").arg(QString::fromStdString(*application))
                                      : text("recording"));
        setRecordingLook(true);
      },
      false);
}

void MainWindowController::onStopRecord(const EventPayload&) {
  onMain(
      [this] {
        m_callStatusText->setText(text("saving"));
        setRecordingLook(false);
      },
      false);
}

void MainWindowController::onRecordFailed(const EventPayload& payload) {
  // The log line names the folder and the system's reason.
  const std::optional<std::string> application = payload.text(EventKey::Application);
  const std::string reason = payload.text(EventKey::Reason).value_or(std::string());
  onMain(
      [this, application, reason] {
        m_callStatusText->setText(
            application ? text("recordfailed_app")
                              .arg(QString::fromStdString(*application), QString::fromStdString(reason))
                        : text("recordfailed"));
      },
      false);
}

void MainWindowController::onSoundServerState(const EventPayload& payload) {
  const std::string state = payload.text(EventKey::SoundServer).value_or(std::string());
  onMain(
      [this, state] {
        if (state == SoundServerStateValue::Watching)
          m_soundServerText->setText(text("soundserver_watching"));
        else if (state == SoundServerStateValue::Unavailable)
          m_soundServerText->setText(text("soundserver_unavailable"));
        else
          m_soundServerText->clear();
        // With the server the button can record the whole output.
        updateRecordButton();
      },
      false);
}

void MainWindowController::onSaveRecordResult(const EventPayload& payload) {
  const bool saved = payload.integer(EventKey::Result).value_or(0) == 1;
  onMain([this, saved] { m_callStatusText->setText(saved ? QString() : text("savefaild")); }, false);
}

void MainWindowController::toolbarRecordAction() {
  m_env.calls->toggleRecordingOfUnfinishedCall();
}

void MainWindowController::toolbarPreferenceAction() {
  if (m_env.showPreferences)
    m_env.showPreferences(0);
}

void MainWindowController::toolbarOpenFolder() {
  Platform::workspace().openFile(m_env.config->recordPath());
}

void MainWindowController::openAddress(const std::string& url) {
  // The reply is unauthenticated plain HTTP: only web addresses go to the browser.
  if (UpdateCheck::isOpenableAddress(url))
    Platform::workspace().openUrl(url);
}

QMessageBox* MainWindowController::makeUpdateDialog(const char* messageKey) {
  auto* dialog = new QMessageBox(m_window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("updateDialog"));
  // Never modal, and shown rather than opened (open() makes a dialog window-modal): the record
  // button and the call handling go on while the dialog is up.
  dialog->setWindowModality(Qt::NonModal);
  dialog->setWindowTitle(QString::fromUtf8(kWindowTitle));
  dialog->setIconPixmap(NamedImage::pixmap(kUpdateIcon));
  dialog->setText(text(messageKey));
  return dialog;
}

void MainWindowController::onCheckUpgradeResult(const EventPayload& payload) {
  const int status = static_cast<int>(payload.integer(EventKey::Status).value_or(UpgradeReply::kNothing));
  const std::string url = payload.text(EventKey::Url).value_or(std::string());
  onMain(
      [this, status, url] {
        if (status == UpgradeReply::kOptional || status == UpgradeReply::kMandatory) {
          if (m_isShowUpdate)
            return;
          m_isShowUpdate = true;
        }
        switch (status) {
        case UpgradeReply::kOptional: {
          QMessageBox* dialog = makeUpdateDialog("goto_web_download");
          dialog->setProperty("alertStyle", QStringLiteral("informational"));
          QPushButton* view = dialog->addButton(text("view_new"), QMessageBox::AcceptRole);
          dialog->addButton(text("next_time"), QMessageBox::RejectRole);
          connect(dialog, &QMessageBox::buttonClicked, this, [this, view, url](QAbstractButton* clicked) {
            if (clicked == view)
              openAddress(url);
          });
          dialog->show();
          break;
        }
        case UpgradeReply::kMandatory: {
          QMessageBox* dialog = makeUpdateDialog("pls_goto_web_download");
          dialog->setProperty("alertStyle", QStringLiteral("warning"));
          dialog->addButton(text("view_new"), QMessageBox::AcceptRole);
          // Whichever way the dialog ends, the application quits, once no call is recorded.
          connect(dialog, &QDialog::finished, this, [this, url] {
            openAddress(url);
            if (m_env.terminate)
              m_env.terminate();
          });
          dialog->show();
          break;
        }
        case UpgradeReply::kOpenAndQuit:
        case UpgradeReply::kQuit:
          if (!url.empty())
            openAddress(url);
          if (m_env.terminate)
            m_env.terminate();
          break;
        default:
          break;
        }
      },
      true);
}
