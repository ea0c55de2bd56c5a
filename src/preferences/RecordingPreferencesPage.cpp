#include "preferences/RecordingPreferencesPage.h"

#include "config/ConfigObject.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "library/PlainText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

const std::vector<LocalizedText> kTexts = {
    {"record_me", "Record my voice", "录制我自己的声音"},
    {"record_partner", "Record contacts' voice", "录制通话伙伴的声音"},
    {"save_layout", "Save a call as:", "通话保存为:"},
    {"layout_mixed", "One mixed file", "一个混合音频文件"},
    {"layout_two_channels", "One file with two channels, one per side", "一个双声道文件,每方一个声道"},
    {"layout_per_side", "One file per side", "每方各一个文件"},
    {"notifications", "Notify me when a recording is saved or cannot be saved", "录音保存成功或失败时通知我"},
    {"last_side", "At least one side of a call is recorded.", "通话至少需要录制一方的声音。"},
    {"record_mode", "Recording Mode", "录音模式"},
    {"autorecord", "Auto", "自动录音"},
    {"manalrecord", "Manual", "手动录音"},
    {"audio_format", "Output Format", "音频格式"},
    {"record_path", "Saving path:", "录音文件存储位置"},
    {"select_path", "Change...", "选择位置"},
    {"setbackgroundcolor", "Background color...", "设置窗口背景颜色..."},
    {"resetconfig", "Default Settings", "恢复缺省设置"},
    {"format_wav", "PCM wave Format", "PCM WAV 格式"},
    {"format_mp3", "MP3 audio Format", "MP3 音频格式"},
    {"format_opus", "Opus audio Format", "Opus 音频格式"},
    {"format_flac", "FLAC lossless Format", "FLAC 无损格式"},
    {"unusable_path",
     "Skype cannot save recordings in this folder. Choose a folder whose path has no quotation marks "
     "(\") or control characters such as line breaks.",
     "Skype无法在此文件夹中保存录音。请选择路径中不含双引号(\")或换行等控制字符的文件夹。"},
    {"OK", "OK", "确定"},
    {"call_source", "Record calls of", "录制哪些通话"},
    {"call_source_client", "The chat client only", "仅聊天客户端"},
    {"call_source_apps", "Other applications only (sound server)", "仅其他应用程序(声音服务器)"},
    {"call_source_both", "The chat client and other applications", "聊天客户端和其他应用程序"},
    {"call_apps", "Watched applications:", "监视的应用程序:"},
    {"call_apps_tip",
     "Application names as the sound server reports them, separated by commas; * watches every application.",
     "声音服务器报告的应用程序名称,以逗号分隔;* 表示监视所有应用程序。"},
    {"call_apps_default", "Default List", "恢复默认列表"},
    {"start_with_session", "Start with the desktop session", "随桌面会话启动"},
    {"autostart_failed", "The autostart entry could not be changed.", "无法更改自动启动项。"},
};

constexpr int kPageWidth = 520;
constexpr int kPageHeight = 540;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

PrefValue stateValue(const QCheckBox* box) {
  return std::int64_t{box->isChecked() ? 1 : 0};
}

QString systemFolderChooser(QWidget* parent, const QString& current) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("OK"));
  dialog.setWindowTitle(QString());
  dialog.setDirectory(current);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  return dialog.selectedFiles().front();
}

} // namespace

RecordingPreferencesPage::RecordingPreferencesPage(ConfigObject& config, EventCenter& center,
                                                   std::function<void()> openColorPanel, QWidget* parent)
    : QWidget(parent), m_config(config), m_center(center), m_openColorPanel(std::move(openColorPanel)),
      m_folderChooser(systemFolderChooser), m_autostart(AutostartEntry::forThisProgram()) {
  buildControls();
  // viewDidLoad
  applyTexts();
  applyControlTexts();
  loadConfig();
}

void RecordingPreferencesPage::buildControls() {
  setObjectName(QStringLiteral("recordingPage"));
  setFixedSize(kPageWidth, kPageHeight);
  m_recordMe = new QCheckBox(this);
  m_recordPartner = new QCheckBox(this);
  m_notifications = new QCheckBox(this);
  m_lbSaveLayout = new QLabel(this);
  m_saveLayout = new QButtonGroup(this);
  for (SaveLayout layout : {SaveLayout::MixedFile, SaveLayout::TwoChannelFile, SaveLayout::FilePerSide}) {
    auto* button = new QRadioButton(this);
    m_saveLayout->addButton(button, static_cast<int>(layout));
  }
  m_lbRecordMode = new QLabel(this);
  m_recordMode = new QComboBox(this);
  m_lbAudioFormat = new QLabel(this);
  m_audioFormat = new QComboBox(this);
  m_lbFilePath = new QLabel(this);
  m_tfFilePath = new QLineEdit(this);
  m_tfFilePath->setReadOnly(true);
  m_chooseRecordPath = new QPushButton(this);
  m_btnBackgroundColor = new QPushButton(this);
  m_resetConfigBtn = new QPushButton(this);
  m_lbCallSource = new QLabel(this);
  m_callSource = new QComboBox(this);
  m_callSource->setObjectName(QStringLiteral("callSource"));
  m_lbCallApps = new QLabel(this);
  m_callApps = new QLineEdit(this);
  m_callApps->setObjectName(QStringLiteral("callApps"));
  m_callAppsDefault = new QPushButton(this);
  m_callAppsDefault->setObjectName(QStringLiteral("callAppsDefault"));
  m_startWithSession = new QCheckBox(this);
  m_startWithSession->setObjectName(QStringLiteral("startWithSession"));

  auto* sides = new QVBoxLayout;
  for (QCheckBox* box : {m_recordMe, m_recordPartner})
    sides->addWidget(box);
  sides->addSpacing(6);
  sides->addWidget(m_lbSaveLayout);
  for (QAbstractButton* button : m_saveLayout->buttons())
    sides->addWidget(button);
  sides->addSpacing(6);
  sides->addWidget(m_notifications);

  auto* choices = new QFormLayout;
  choices->addRow(m_lbRecordMode, m_recordMode);
  choices->addRow(m_lbAudioFormat, m_audioFormat);
  choices->addRow(m_lbCallSource, m_callSource);

  auto* apps = new QHBoxLayout;
  apps->addWidget(m_callApps, 1);
  apps->addWidget(m_callAppsDefault);

  auto* path = new QHBoxLayout;
  path->addWidget(m_tfFilePath, 1);
  path->addWidget(m_chooseRecordPath);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_btnBackgroundColor);
  buttons->addStretch(1);
  buttons->addWidget(m_resetConfigBtn);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->addLayout(sides);
  layout->addSpacing(12);
  layout->addLayout(choices);
  layout->addWidget(m_lbCallApps);
  layout->addLayout(apps);
  layout->addSpacing(12);
  layout->addWidget(m_lbFilePath);
  layout->addLayout(path);
  layout->addSpacing(12);
  layout->addWidget(m_startWithSession);
  layout->addStretch(1);
  layout->addLayout(buttons);

  connect(m_recordMe, &QCheckBox::clicked, this, [this] { recordMeAction(); });
  connect(m_recordPartner, &QCheckBox::clicked, this, [this] { recordPartnerAction(); });
  connect(m_notifications, &QCheckBox::clicked, this,
          [this] { m_config.setNotifications(stateValue(m_notifications)); });
  connect(m_saveLayout, &QButtonGroup::idClicked, this,
          [this](int id) { saveLayoutAction(static_cast<SaveLayout>(id)); });
  connect(m_recordMode, &QComboBox::activated, this, [this] { recordModeAction(); });
  connect(m_audioFormat, &QComboBox::activated, this, [this] { AudioFormatAction(); });
  connect(m_callSource, &QComboBox::activated, this, [this] { callSourceAction(); });
  connect(m_callApps, &QLineEdit::textEdited, this, [this] { callAppsAction(); });
  connect(m_callAppsDefault, &QPushButton::clicked, this, [this] { defaultCallAppsAction(); });
  connect(m_chooseRecordPath, &QPushButton::clicked, this, [this] { chooseFolderAction(); });
  connect(m_btnBackgroundColor, &QPushButton::clicked, this, [this] { choseBackgroundColor(); });
  connect(m_resetConfigBtn, &QPushButton::clicked, this, [this] { resetConfigAction(); });
  connect(m_startWithSession, &QCheckBox::clicked, this, [this] { startWithSessionAction(); });
}

void RecordingPreferencesPage::applyTexts() {
  m_lang.applyTexts(kTexts, m_config.applang());
}

void RecordingPreferencesPage::applyControlTexts() {
  m_recordMe->setText(qs(m_lang.text("record_me")));
  m_recordPartner->setText(qs(m_lang.text("record_partner")));
  m_notifications->setText(qs(m_lang.text("notifications")));
  m_lbSaveLayout->setText(qs(m_lang.text("save_layout")));
  layoutButton(SaveLayout::MixedFile)->setText(qs(m_lang.text("layout_mixed")));
  layoutButton(SaveLayout::TwoChannelFile)->setText(qs(m_lang.text("layout_two_channels")));
  layoutButton(SaveLayout::FilePerSide)->setText(qs(m_lang.text("layout_per_side")));

  m_lbRecordMode->setText(qs(m_lang.text("record_mode")));
  m_recordMode->clear();
  m_recordMode->insertItem(0, qs(m_lang.text("autorecord")));
  m_recordMode->insertItem(1, qs(m_lang.text("manalrecord")));

  m_lbAudioFormat->setText(qs(m_lang.text("audio_format")));
  m_audioFormat->clear();
  m_audioFormat->insertItem(0, qs(m_lang.text("format_wav")));
  m_audioFormat->insertItem(1, qs(m_lang.text("format_mp3")));
  m_audioFormat->insertItem(2, qs(m_lang.text("format_opus")));
  m_audioFormat->insertItem(3, qs(m_lang.text("format_flac")));

  m_lbCallSource->setText(qs(m_lang.text("call_source")));
  m_callSource->clear();
  m_callSource->insertItem(static_cast<int>(CallSource::ClientOnly), qs(m_lang.text("call_source_client")));
  m_callSource->insertItem(static_cast<int>(CallSource::ApplicationsOnly),
                           qs(m_lang.text("call_source_apps")));
  m_callSource->insertItem(static_cast<int>(CallSource::Both), qs(m_lang.text("call_source_both")));
  m_lbCallApps->setText(qs(m_lang.text("call_apps")));
  m_callApps->setToolTip(qs(m_lang.text("call_apps_tip")));
  m_callAppsDefault->setText(qs(m_lang.text("call_apps_default")));

  m_lbFilePath->setText(qs(m_lang.text("record_path")));
  m_tfFilePath->setText(qs(m_config.recordPath()));

  m_chooseRecordPath->setText(qs(m_lang.text("select_path")));
  m_btnBackgroundColor->setText(qs(m_lang.text("setbackgroundcolor")));
  m_resetConfigBtn->setText(qs(m_lang.text("resetconfig")));
  m_startWithSession->setText(qs(m_lang.text("start_with_session")));
}

void RecordingPreferencesPage::loadConfig() {
  // Settings with both sides off (written by hand or an older version) record both, as closing the
  // window has always made them.
  if (!m_config.recordMe() && !m_config.recordPartner()) {
    m_config.setRecordMe(true);
    m_config.setRecordPartner(true);
  }
  m_recordMe->setChecked(m_config.recordMe());
  m_recordPartner->setChecked(m_config.recordPartner());
  const SaveLayout layout = SaveLayoutChoice::fromSwitches({m_config.mix2OneFile(), m_config.save2Channel()});
  layoutButton(layout)->setChecked(true);
  updateSideControls();
  m_notifications->setChecked(m_config.notifications());
  // The list positions are the stored integers; one outside the list selects nothing, as a pop-up
  // list does.
  m_recordMode->setCurrentIndex(static_cast<int>(prefAsInteger(m_config.recordModeValue())));
  m_audioFormat->setCurrentIndex(static_cast<int>(prefAsInteger(m_config.AudioFormatValue())));
  m_callSource->setCurrentIndex(static_cast<int>(m_config.callSource()));
  m_callApps->setText(qs(m_config.callApps()));
  m_callApps->setCursorPosition(0);
  m_tfFilePath->setText(qs(m_config.recordPath()));
  m_startWithSession->setChecked(m_autostart.isEnabled());
}

void RecordingPreferencesPage::recordMeAction() {
  keepOneSide(m_recordMe);
  m_config.setRecordMe(stateValue(m_recordMe));
  updateSideControls();
}

void RecordingPreferencesPage::recordPartnerAction() {
  keepOneSide(m_recordPartner);
  m_config.setRecordPartner(stateValue(m_recordPartner));
  updateSideControls();
}

void RecordingPreferencesPage::keepOneSide(QCheckBox* changed) {
  if (!m_recordMe->isChecked() && !m_recordPartner->isChecked())
    changed->setChecked(true);
}

void RecordingPreferencesPage::updateSideControls() {
  // The side that is recorded alone cannot be switched off; one side makes one file whatever the
  // layout.
  const bool both = m_recordMe->isChecked() && m_recordPartner->isChecked();
  const QString lastSide = qs(m_lang.text("last_side"));
  for (QCheckBox* box : {m_recordMe, m_recordPartner}) {
    box->setEnabled(both || !box->isChecked());
    box->setToolTip(box->isEnabled() ? QString() : lastSide);
  }
  m_lbSaveLayout->setEnabled(both);
  for (QAbstractButton* button : m_saveLayout->buttons())
    button->setEnabled(both);
}

void RecordingPreferencesPage::saveLayoutAction(SaveLayout layout) {
  const SaveLayoutChoice::Switches switches =
      SaveLayoutChoice::switchesFor(layout, {m_config.mix2OneFile(), m_config.save2Channel()});
  m_config.setMix2OneFile(std::int64_t{switches.mixToOneFile ? 1 : 0});
  m_config.setSave2Channel(std::int64_t{switches.twoChannels ? 1 : 0});
}

QAbstractButton* RecordingPreferencesPage::layoutButton(SaveLayout layout) const {
  return m_saveLayout->button(static_cast<int>(layout));
}

void RecordingPreferencesPage::recordModeAction() {
  m_config.setRecordMode(std::int64_t{m_recordMode->currentIndex()});
}

void RecordingPreferencesPage::AudioFormatAction() {
  m_config.setAudioFormat(std::int64_t{m_audioFormat->currentIndex()});
}

void RecordingPreferencesPage::callSourceAction() {
  const int index = m_callSource->currentIndex();
  if (index >= 0)
    m_config.setCallSource(ConfigObject::callSourceFromStored(index));
}

void RecordingPreferencesPage::callAppsAction() {
  m_config.setCallApps(m_callApps->text().toStdString());
}

void RecordingPreferencesPage::defaultCallAppsAction() {
  m_callApps->setText(qs(ConfigObject::defaultCallApps()));
  callAppsAction();
}

void RecordingPreferencesPage::chooseFolderAction() {
  const QString folder = m_folderChooser(this, qs(m_config.recordPath()));
  if (folder.isEmpty())
    return;
  // The client is told this folder inside file="..." of its capture commands; a folder it cannot
  // write into loses every call.
  if (!m_config.setRecordPath(folder.toStdString())) {
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("unusableFolderAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(qs(m_lang.text("unusable_path")));
    box->setInformativeText(PlainText::shownAsTyped(folder));
    box->addButton(qs(m_lang.text("OK")), QMessageBox::AcceptRole);
    box->open();
    return;
  }
  m_tfFilePath->setText(folder);
  m_center.post(EventName::RecordPathChanged);
}

void RecordingPreferencesPage::choseBackgroundColor() {
  if (m_openColorPanel)
    m_openColorPanel();
}

void RecordingPreferencesPage::setAutostartEntry(AutostartEntry entry) {
  m_autostart = std::move(entry);
  m_startWithSession->setChecked(m_autostart.isEnabled());
}

void RecordingPreferencesPage::startWithSessionAction() {
  std::string error;
  const bool changed = m_autostart.setEnabled(m_startWithSession->isChecked(), &error);
  m_startWithSession->setChecked(m_autostart.isEnabled());
  if (changed)
    return;
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("autostartFailedAlert"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setText(qs(m_lang.text("autostart_failed")));
  box->setInformativeText(PlainText::shownAsTyped(qs(error)));
  box->addButton(qs(m_lang.text("OK")), QMessageBox::AcceptRole);
  box->open();
}

// The autostart entry is no setting: the defaults leave it as it is.
void RecordingPreferencesPage::resetConfigAction() {
  m_config.resetDefaultConfig();
  loadConfig();
  m_center.post(EventName::RecordColorChanged);
  m_center.post(EventName::RecordPathChanged);
}
