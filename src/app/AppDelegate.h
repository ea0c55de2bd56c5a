#pragma once

#include "config/TextTable.h"
#include "events/EventCenter.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class CallManager;
class ConfigObject;
class IdleQuit;
class MainWindow;
class QAction;
class QMenu;
class QMessageBox;
class QSettings;
class QSystemTrayIcon;
class QuitProgressWindow;

// The application's delegate: menus, the tray icon that stands in for a dock icon, and quitting,
// which is refused while a call is recorded and always waits for running saves.
class AppDelegate : public QObject {
  Q_OBJECT
public:
  struct Environment {
    MainWindow* window = nullptr;
    ConfigObject* config = nullptr;                // null: the process's settings
    CallManager* calls = nullptr;                  // null: the process's registry
    EventCenter* center = nullptr;                 // null: the process's event centre
    std::function<std::size_t()> runningSaves;     // empty: RecordSaver::runningCount
    std::function<void()> quit;                    // empty: leaves the event loop
    std::function<void(int page)> showPreferences; // empty: opens the preferences window
    bool useTray = true;                           // false: no tray icon even where one is available
    QSettings* state = nullptr;                    // null: the program's settings file
  };

  explicit AppDelegate(Environment environment);
  ~AppDelegate() override;

  void applicationDidFinishLaunching();
  void applyTexts();
  std::optional<std::string> getLText(const std::string& key) const { return m_lang.getLText(key); }
  void applyMenuTitle();
  QMenu* applicationDockMenu() const { return m_appDockMenu.get(); }
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  void dockMenuOpenRecordFolder();
  void menuShowRecordInFileManager() { dockMenuOpenRecordFolder(); }
  void menuShowPreferences();
  void menuShowAbout();
  void menuShowHelp();
  void menuQuit();
  void applicationWillTerminate() {}

  // Quits without the recording check (update, session end): a running recording is stopped so
  // that its save starts, and the process leaves only after every save has finished.
  void terminate();
  // Quits for the update service: waits, with the event loop running, until no call is recorded and
  // no save runs, then terminates.
  void quitWhenIdle();
  // SIGTERM, SIGINT and SIGHUP end the application through terminate().
  void installSignalHandlers();

  QAction* miRoot() const { return m_miRoot; }
  QAction* miRoot_about() const { return m_miRoot_about; }
  QAction* miRoot_showRecordInFinder() const { return m_miRoot_showRecordInFinder; }
  QAction* miRoot_Preference() const { return m_miRoot_Preference; }
  QAction* miRoot_quit() const { return m_miRoot_quit; }
  QAction* miHelp() const { return m_miHelp; }
  QAction* miHelp_help() const { return m_miHelp_help; }
  QSystemTrayIcon* trayIcon() const { return m_tray; }
  // The tray icon's menu; built with or without a tray, so its entries can be used and checked.
  QMenu* trayMenu() const { return m_trayMenu.get(); }
  QAction* trayShow() const { return m_trayShow; }
  QAction* trayRecord() const { return m_trayRecord; }
  QAction* trayQuit() const { return m_trayQuit; }
  QuitProgressWindow* quitProgressWindow() const;
  bool isQuitting() const { return m_quitting; }

private:
  void buildMenus();
  void buildTray();
  void showRecordingInTray(bool recording);
  void updateTrayRecordAction();
  // The first close to the tray says where the program went.
  void noteKeptInTray();
  void finishQuit();

  Environment m_env;
  TextTable m_lang;
  std::unique_ptr<QMenu> m_appDockMenu;
  std::unique_ptr<QMenu> m_trayMenu;
  QSystemTrayIcon* m_tray = nullptr;
  QAction* m_miRoot = nullptr;
  QAction* m_miRoot_about = nullptr;
  QAction* m_miRoot_showRecordInFinder = nullptr;
  QAction* m_miRoot_Preference = nullptr;
  QAction* m_miRoot_quit = nullptr;
  QAction* m_miHelp = nullptr;
  QAction* m_miHelp_help = nullptr;
  QAction* m_trayQuit = nullptr;
  QAction* m_trayShow = nullptr;
  QAction* m_trayRecord = nullptr;
  QPointer<QuitProgressWindow> m_quitWindow;
  QPointer<QMessageBox> m_quitQuestion;
  bool m_quitting = false;
  bool m_signalsInstalled = false;
  std::unique_ptr<IdleQuit> m_idleQuit;
  EventObserverBag m_observers;
};
