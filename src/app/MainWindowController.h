#pragma once

#include "config/TextTable.h"
#include "events/EventCenter.h"
#include "update/UpdateCheck.h"

#include <QObject>

#include <functional>

class CallManager;
class ConfigObject;
class MainWindow;
class QAction;
class QLabel;
class QMessageBox;
class QToolBar;
class SkypeObject;

// The main window's controller: title, toolbar, connection and recording status, the record button,
// an update check per report of the signed-in user, and the update dialogs.
class MainWindowController : public QObject {
  Q_OBJECT
public:
  struct Environment {
    SkypeObject* link = nullptr;    // null: the process's link
    CallManager* calls = nullptr;   // null: the process's registry
    ConfigObject* config = nullptr; // null: the process's settings
    EventCenter* center = nullptr;  // null: the process's event centre
    // Quits the application for the update service once no call is recorded and no save runs.
    std::function<void()> terminate;
    // Opens the preferences window modally on a page.
    std::function<void(int page)> showPreferences;
    // What the update checks work with; host, handle and main queue are filled in when left empty.
    UpdateCheck::Environment upgrade;
    bool upgradeHostSet = false; // true: upgrade.host is final even when empty
  };

  MainWindowController(MainWindow* window, Environment environment);
  ~MainWindowController() override;

  void applyTexts();
  std::optional<std::string> getLText(const std::string& key) const { return m_lang.getLText(key); }
  void initToolbarItem();

  void onAttachSkypeStatus(const EventPayload& payload);
  void onSkypeHandle(const EventPayload& payload);
  void onUserStatus(const EventPayload& payload);
  void onUserFullname(const EventPayload& payload);
  void onStartRecord(const EventPayload& payload);
  void onStopRecord(const EventPayload& payload);
  void onCallStatusChanged(const EventPayload& payload);
  void onRecordFailed(const EventPayload& payload);
  void onSaveRecordResult(const EventPayload& payload);
  void onCheckUpgradeResult(const EventPayload& payload);
  // The link to the sound server: watching applications, unavailable, or not watching.
  void onSoundServerState(const EventPayload& payload);

  void toolbarRecordAction();
  void toolbarPreferenceAction();
  void toolbarOpenFolder();

  // The presence image for a user status of the client.
  static const char* presenceImageName(std::int32_t userStatus);

  bool isShowUpdate() const { return m_isShowUpdate; }
  MainWindow* window() const { return m_window; }
  QToolBar* toolbar() const { return m_toolbar; }
  QAction* toolbarRecord() const { return m_toolbarRecord; }
  QAction* toolbarPreferences() const { return m_toolbarPreferences; }
  QAction* skypeStatus() const { return m_skypeStatus; }
  QAction* toolbarOpenfolder() const { return m_toolbarOpenfolder; }
  QAction* myHandle() const { return m_myHandle; }
  QLabel* myHandleText() const { return m_myHandleText; }
  QLabel* callStatusText() const { return m_callStatusText; }
  QLabel* soundServerText() const { return m_soundServerText; }

  // Name of the image an item shows, and the mood text of the identity item.
  static QString imageName(const QAction* item);
  static QString paletteLabel(const QAction* item);

signals:
  // The record button's look changed: true while recording.
  void recordingShown(bool recording);

private:
  void windowDidLoad();
  void setImage(QAction* item, const char* name);
  void setRecordingLook(bool recording);
  void updateRecordButton();
  void openAddress(const std::string& url);
  QMessageBox* makeUpdateDialog(const char* messageKey);
  // Runs work on the main thread: at once when already there and allowed, else queued.
  void onMain(std::function<void()> work, bool mayRunNow);
  QString text(const char* key) const;

  Environment m_env;
  MainWindow* m_window;
  TextTable m_lang;
  bool m_isShowUpdate = false;
  QToolBar* m_toolbar = nullptr;
  QAction* m_toolbarRecord = nullptr;
  QAction* m_toolbarPreferences = nullptr;
  QAction* m_skypeStatus = nullptr;
  QAction* m_toolbarOpenfolder = nullptr;
  QAction* m_myHandle = nullptr;
  QLabel* m_myHandleText = nullptr;
  QLabel* m_callStatusText = nullptr;
  QLabel* m_soundServerText = nullptr;
  // One checker for every report of the handle, so that only one check runs at a time.
  std::shared_ptr<UpdateCheck> m_upgrade;
  EventObserverBag m_observers;
  bool m_showsRecording = false;
};
