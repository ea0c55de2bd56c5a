#pragma once

#include <string>

// The XDG autostart entry that starts the recorder with the desktop session, hidden in the tray.
// The file is the truth: autostart is on while the entry exists (and the desktop has not switched it
// off through its own Hidden or X-GNOME-Autostart-enabled keys); no setting mirrors it.
class AutostartEntry {
public:
  // The desktop id, the same as the recorder's name on the session bus.
  static constexpr const char* kDesktopId = "org.orvane_recorder.Recorder";
  // The program's option that starts it without showing the window.
  static constexpr const char* kStartHiddenOption = "--hidden";

  // entryPath: the .desktop file; program: the absolute path of the program the entry starts.
  AutostartEntry(std::string entryPath, std::string program);

  // $XDG_CONFIG_HOME/autostart/<id>.desktop; ~/.config stands in for an unset, empty or relative
  // XDG_CONFIG_HOME, as the base directory rules say.
  static std::string defaultPath();
  // The entry at the default path that starts the running program.
  static AutostartEntry forThisProgram();

  const std::string& path() const { return m_path; }
  const std::string& program() const { return m_program; }

  bool isEnabled() const;
  // Writes the entry through a temporary file renamed over it, so the session never reads half an
  // entry, or removes it. False with error (if given) saying why when the file system refuses.
  bool setEnabled(bool enabled, std::string* error = nullptr) const;
  // The entry's text, or an empty text for a program path that an entry cannot hold.
  std::string text() const;

private:
  std::string m_path;
  std::string m_program;
};
