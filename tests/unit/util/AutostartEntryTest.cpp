#include "util/AutostartEntry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name))
      m_old = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old)
      ::setenv(m_name, m_old->c_str(), 1);
    else
      ::unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* m_name;
  std::optional<std::string> m_old;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The value of key in the entry's text, with the string escapes (\s \n \t \r \\) undone.
std::string entryValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + "=") != 0)
      continue;
    std::string value;
    for (std::size_t i = key.size() + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
      } else {
        value += line[i];
      }
    }
    return value;
  }
  return {};
}

// The arguments of an Exec value as a launcher splits them: double-quoted arguments with \", \`,
// \$ and \\ inside, and %% for a literal percent sign.
std::vector<std::string> execArguments(const std::string& exec) {
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size())
        current += exec[++i];
      else if (c == '"')
        quoted = false;
      else
        current += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any)
        arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
    if (!current.empty() && current.back() == '%' && i + 1 < exec.size() && exec[i + 1] == '%')
      ++i;
  }
  if (any)
    arguments.push_back(current);
  return arguments;
}

// desktop-file-validate's complaints about the file; empty when it passes.
std::string validatorComplaints(const std::string& path) {
  const std::string command = "desktop-file-validate '" + path + "' 2>&1; echo \"exit $?\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return "could not run desktop-file-validate";
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe))
    output += buffer;
  ::pclose(pipe);
  return output == "exit 0\n" ? std::string() : output;
}

TEST(AutostartEntry, DefaultPathFollowsXdgConfigHomeAndFallsBackToDotConfig) {
  struct Case {
    const char* configHome; // null: unset
    const char* expected;
  };
  const Case cases[] = {
      {"/tmp/cfg", "/tmp/cfg/autostart/org.orvane_recorder.Recorder.desktop"},
      {"/tmp/cfg//", "/tmp/cfg/autostart/org.orvane_recorder.Recorder.desktop"},
      {"", "/home/tester/.config/autostart/org.orvane_recorder.Recorder.desktop"},
      {"relative/cfg", "/home/tester/.config/autostart/org.orvane_recorder.Recorder.desktop"},
      {nullptr, "/home/tester/.config/autostart/org.orvane_recorder.Recorder.desktop"},
  };
  const ScopedEnv home("HOME", "/home/tester");
  for (const Case& c : cases) {
    const ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
    EXPECT_EQ(AutostartEntry::defaultPath(), c.expected) << (c.configHome ? c.configHome : "(unset)");
  }
}

TEST(AutostartEntry, ForThisProgramNamesTheRunningExecutableAtTheDefaultPath) {
  TempDir dir;
  const ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  const AutostartEntry entry = AutostartEntry::forThisProgram();
  EXPECT_EQ(entry.path(), dir.file("autostart/org.orvane_recorder.Recorder.desktop"));
  EXPECT_EQ(fs::canonical("/proc/self/exe").string(), entry.program());
}

TEST(AutostartEntry, EntryStartsTheProgramHiddenWhateverItsPathHolds) {
  const std::string programs[] = {
      "/usr/bin/orvane-recorder",
      "/opt/Orvane Recorder/bin/orvane-recorder",
      "/home/a\"b/it's/orvane-recorder",
      "/home/$USER/`x`/back\\slash/orvane-recorder",
      "/home/100%/%f/orvane-recorder",
      "/home/录音/orvane-recorder",
      "/tmp/a;b|c&d<e>f~g*h?i#j(k)/orvane-recorder",
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    TempDir dir;
    const std::string path = dir.file("config/autostart/org.orvane_recorder.Recorder.desktop");
    const AutostartEntry entry(path, program);
    EXPECT_FALSE(entry.isEnabled());

    std::string error;
    ASSERT_TRUE(entry.setEnabled(true, &error)) << error;
    EXPECT_TRUE(entry.isEnabled());
    const std::string text = readFile(path);
    EXPECT_EQ(text, entry.text());
    EXPECT_EQ(execArguments(entryValue(text, "Exec")), (std::vector<std::string>{program, "--hidden"}));
    EXPECT_EQ(entryValue(text, "TryExec"), program);
    EXPECT_EQ(entryValue(text, "Type"), "Application");
    EXPECT_EQ(validatorComplaints(path), "");
    EXPECT_EQ(modeOf(path), 0644u);
    // Folders the entry needed are created private, as the base directory rules ask.
    EXPECT_EQ(modeOf(dir.file("config")), 0700u);
    EXPECT_EQ(modeOf(dir.file("config/autostart")), 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("config/autostart")), fs::directory_iterator()),
              1);

    ASSERT_TRUE(entry.setEnabled(false, &error)) << error;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_TRUE(entry.setEnabled(false, &error)) << "removing an absent entry is no error: " << error;
  }
}

TEST(AutostartEntry, ProgramPathsAnEntryCannotHoldAreRefusedWithoutAFile) {
  const std::string programs[] = {"",
                                  "orvane-recorder",
                                  "bin/orvane-recorder",
                                  "/tmp/line\nbreak/orvane-recorder",
                                  "/tmp/tab\there",
                                  std::string("/tmp/\xff\xfe/orvane-recorder")};
  for (const std::string& program : programs) {
    TempDir dir;
    const AutostartEntry entry(dir.file("autostart/org.orvane_recorder.Recorder.desktop"), program);
    std::string error;
    EXPECT_FALSE(entry.setEnabled(true, &error)) << program;
    EXPECT_NE(error.find("cannot be written into a desktop entry"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(entry.path())) << program;
    EXPECT_EQ(entry.text(), "");
  }
}

TEST(AutostartEntry, AnEntryTheDesktopSwitchedOffCountsAsOffAndIsReplacedWhole) {
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=orvane-recorder\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nType=Application\n[Desktop Action quit]\nHidden=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\n", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const std::string path = dir.file("org.orvane_recorder.Recorder.desktop");
    writeFile(path, c.text);
    const AutostartEntry entry(path, "/usr/bin/orvane-recorder");
    EXPECT_EQ(entry.isEnabled(), c.enabled);
    std::string error;
    ASSERT_TRUE(entry.setEnabled(true, &error)) << error;
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_EQ(readFile(path), entry.text());
  }
}

TEST(AutostartEntry, FileSystemRefusalsAreReportedAndLeaveNoTemporaryFile) {
  TempDir dir;
  const AutostartEntry entry(dir.file("autostart/org.orvane_recorder.Recorder.desktop"),
                             "/usr/bin/orvane-recorder");
  std::string error;

  // A folder where the entry belongs: it can be neither replaced nor removed.
  ASSERT_TRUE(fs::create_directories(entry.path() + "/inside"));
  EXPECT_FALSE(entry.isEnabled());
  EXPECT_FALSE(entry.setEnabled(true, &error));
  EXPECT_NE(error.find(entry.path()), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(entry.setEnabled(false, &error));
  EXPECT_NE(error.find(entry.path()), std::string::npos) << error;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("autostart")), fs::directory_iterator()), 1)
      << "a temporary file was left behind";

  // A file where the autostart folder belongs.
  TempDir other;
  writeFile(other.file("autostart"), "not a folder");
  const AutostartEntry blocked(other.file("autostart/org.orvane_recorder.Recorder.desktop"),
                               "/usr/bin/orvane-recorder");
  error.clear();
  EXPECT_FALSE(blocked.setEnabled(true, &error));
  EXPECT_NE(error.find(other.file("autostart")), std::string::npos) << error;
  EXPECT_EQ(readFile(other.file("autostart")), "not a folder");
}

} // namespace
