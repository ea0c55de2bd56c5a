#pragma once

#include <memory>

class AppDelegate;
class ApplicationCallService;
class MainWindow;
class MainWindowController;
class QApplication;
class RunningInstance;
class SaveNotifier;
class LibraryView;

// The desktop program: the main window with its controller and the recordings list, and the
// application delegate with menus and tray. The platform services and the client link are wired
// before it is built; building it connects to the client.
class DesktopApplication {
public:
  DesktopApplication();
  ~DesktopApplication();
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;

  // Whether the command line asks for a start without the window (AutostartEntry::kStartHiddenOption).
  static bool startHiddenRequested(int argc, char** argv);

  // Shows the main window.
  void show();
  // Starts with the window hidden in the tray, or minimised where there is no tray.
  void showHidden();
  // Shows the main window in front, also when it was hidden in the tray or minimised.
  void bringToFront();
  // Runs the event loop; returns only after every running save has finished.
  int exec(QApplication& app);

  MainWindow& window() const { return *m_window; }
  MainWindowController& controller() const { return *m_controller; }
  LibraryView& list() const { return *m_list; }
  AppDelegate& delegate() const { return *m_delegate; }

private:
  std::unique_ptr<MainWindow> m_window;
  MainWindowController* m_controller = nullptr; // owned by the window
  LibraryView* m_list = nullptr;                // owned by the window
  std::unique_ptr<AppDelegate> m_delegate;
  std::unique_ptr<ApplicationCallService> m_applications;
  std::unique_ptr<SaveNotifier> m_notifier;
};

// Builds the program, shows it (or starts it hidden) and runs it (the process's entry for the
// desktop). A second start that asks instance to show the program brings the window to the front.
int runDesktopApplication(QApplication& app, RunningInstance* instance = nullptr, bool hidden = false);
