#pragma once

#include "config/TextTable.h"
#include "preferences/SaveLayoutChoice.h"
#include "util/AutostartEntry.h"

#include <QWidget>

#include <functional>

class ConfigObject;
class EventCenter;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The recording page of the preferences window: shows the recording options and changes them in
// memory at once; the folder and the reset write the store at once.
class RecordingPreferencesPage : public QWidget {
  Q_OBJECT
public:
  // Asks for a folder; an empty answer means the user cancelled.
  using FolderChooser = std::function<QString(QWidget* parent, const QString& current)>;

  RecordingPreferencesPage(ConfigObject& config, EventCenter& center, std::function<void()> openColorPanel,
                           QWidget* parent = nullptr);

  void applyTexts();
  std::optional<std::string> getLText(const std::string& key) const { return m_lang.getLText(key); }
  void applyControlTexts();
  void loadConfig();

  void recordMeAction();
  void recordPartnerAction();
  void saveLayoutAction(SaveLayout layout);
  void recordModeAction();
  void AudioFormatAction();
  void callSourceAction();
  // The watched applications change in memory with every edit; the button puts the default back.
  void callAppsAction();
  void defaultCallAppsAction();
  void chooseFolderAction();
  void choseBackgroundColor();
  void resetConfigAction();
  // Writes or removes the session's autostart entry; the check box shows whether the entry exists.
  void startWithSessionAction();

  // Replaces the system folder chooser (tests).
  void setFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }
  // Replaces the entry the check box writes (tests); the box shows its state at once.
  void setAutostartEntry(AutostartEntry entry);

  QCheckBox* recordMe() const { return m_recordMe; }
  QCheckBox* recordPartner() const { return m_recordPartner; }
  QCheckBox* notifications() const { return m_notifications; }
  // The choice of the save layout: one radio button each.
  QAbstractButton* layoutButton(SaveLayout layout) const;
  QCheckBox* startWithSession() const { return m_startWithSession; }
  QComboBox* recordMode() const { return m_recordMode; }
  QComboBox* audioFormat() const { return m_audioFormat; }
  QLineEdit* tfFilePath() const { return m_tfFilePath; }
  QPushButton* btnBackgroundColor() const { return m_btnBackgroundColor; }
  QPushButton* chooseRecordPath() const { return m_chooseRecordPath; }
  QPushButton* resetConfigBtn() const { return m_resetConfigBtn; }
  QLabel* lbRecordMode() const { return m_lbRecordMode; }
  QLabel* lbAudioFormat() const { return m_lbAudioFormat; }
  QLabel* lbFilePath() const { return m_lbFilePath; }
  QComboBox* callSource() const { return m_callSource; }
  QLineEdit* callApps() const { return m_callApps; }
  QPushButton* callAppsDefault() const { return m_callAppsDefault; }
  QLabel* lbCallSource() const { return m_lbCallSource; }
  QLabel* lbCallApps() const { return m_lbCallApps; }

private:
  void buildControls();
  // Turns a side back on when it was the last one recorded.
  void keepOneSide(QCheckBox* changed);
  void updateSideControls();

  ConfigObject& m_config;
  EventCenter& m_center;
  std::function<void()> m_openColorPanel;
  FolderChooser m_folderChooser;
  TextTable m_lang;
  QCheckBox* m_recordMe;
  QCheckBox* m_recordPartner;
  QCheckBox* m_notifications;
  QLabel* m_lbSaveLayout;
  QButtonGroup* m_saveLayout;
  QLabel* m_lbRecordMode;
  QComboBox* m_recordMode;
  QLabel* m_lbAudioFormat;
  QComboBox* m_audioFormat;
  QLabel* m_lbFilePath;
  QLineEdit* m_tfFilePath;
  QPushButton* m_btnBackgroundColor;
  QPushButton* m_chooseRecordPath;
  QPushButton* m_resetConfigBtn;
  QLabel* m_lbCallSource;
  QComboBox* m_callSource;
  QLabel* m_lbCallApps;
  QLineEdit* m_callApps;
  QPushButton* m_callAppsDefault;
  QCheckBox* m_startWithSession;
  AutostartEntry m_autostart;
};
