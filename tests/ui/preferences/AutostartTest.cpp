// The preference "Start with the desktop session" against a temporary XDG_CONFIG_HOME: the check box
// writes and removes the real autostart entry and shows whether it exists.
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "preferences/RecordingPreferencesPage.h"
#include "support/FixedSystemInfo.h"
#include "support/TempDir.h"
#include "ui/UiTestSupport.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class Autostart : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
      m_oldConfigHome = old;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    info.documents = dir.file("Documents");
  }
  void TearDown() override {
    if (m_oldConfigHome)
      ::setenv("XDG_CONFIG_HOME", m_oldConfigHome->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }

  std::string entryPath() const { return dir.file("autostart/org.orvane_recorder.Recorder.desktop"); }
  std::string entryText() const {
    std::ifstream in(entryPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir dir;
  FixedSystemInfo info;
  std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
  EventCenter center;

private:
  std::optional<std::string> m_oldConfigHome;
};

TEST_F(Autostart, CheckBoxWritesAndRemovesTheEntryThatStartsThisProgramHidden) {
  ConfigObject config(store, info);
  RecordingPreferencesPage page(config, center, {});
  QCheckBox* box = page.startWithSession();
  EXPECT_EQ(box->text(), "Start with the desktop session");
  EXPECT_FALSE(box->isChecked()) << "off by default";

  box->click();
  EXPECT_TRUE(box->isChecked());
  ASSERT_TRUE(fs::is_regular_file(entryPath()));
  const std::string program = fs::canonical("/proc/self/exe").string();
  EXPECT_NE(entryText().find("\nExec=" + program + " --hidden\n"), std::string::npos) << entryText();
  EXPECT_TRUE(store->written().empty()) << "the file is the truth, no setting mirrors it";

  // The defaults are settings; the entry is not one of them.
  page.resetConfigBtn()->click();
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(fs::exists(entryPath()));

  box->click();
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(fs::exists(entryPath()));
  EXPECT_TRUE(page.findChildren<QMessageBox*>().isEmpty());
}

TEST_F(Autostart, CheckBoxShowsTheEntryAsTheDesktopLeftIt) {
  struct Case {
    const char* text; // null: no entry
    bool checked;
  };
  const Case cases[] = {
      {nullptr, false},
      {"[Desktop Entry]\nType=Application\nExec=orvane-recorder --hidden\n", true},
      {"[Desktop Entry]\nType=Application\nExec=orvane-recorder --hidden\nHidden=true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
  };
  ConfigObject config(store, info);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    fs::remove_all(dir.file("autostart"));
    if (c.text) {
      fs::create_directories(dir.file("autostart"));
      std::ofstream(entryPath()) << c.text;
    }
    RecordingPreferencesPage page(config, center, {});
    EXPECT_EQ(page.startWithSession()->isChecked(), c.checked);
  }
}

TEST_F(Autostart, EntryThatCannotBeWrittenIsReportedInTheUsersLanguageAndLeftUnchecked) {
  struct Case {
    std::vector<std::string> languages;
    const char* message;
  };
  const Case cases[] = {
      {{"en-US"}, "The autostart entry could not be changed."},
      {{"zh-Hans"}, "无法更改自动启动项。"},
  };
  // A folder where the entry belongs cannot be replaced.
  fs::create_directories(entryPath() + "/inside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    info.languages = c.languages;
    ConfigObject config(store, info);
    QWidget window;
    auto* page = new RecordingPreferencesPage(config, center, {}, &window);
    ASSERT_FALSE(page->startWithSession()->isChecked());
    page->startWithSession()->click();
    EXPECT_FALSE(page->startWithSession()->isChecked());
    const auto alerts = page->findChildren<QMessageBox*>(QStringLiteral("autostartFailedAlert"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.front()->text().toStdString(), c.message);
    EXPECT_NE(alerts.front()->informativeText().toStdString().find(entryPath()), std::string::npos)
        << alerts.front()->informativeText().toStdString();
    EXPECT_TRUE(fs::is_directory(entryPath()));
    alerts.front()->buttons().front()->click();
  }
}

TEST_F(Autostart, ChineseText) {
  info.languages = {"zh-Hans", "en-US"};
  ConfigObject config(store, info);
  RecordingPreferencesPage page(config, center, {});
  EXPECT_EQ(page.startWithSession()->text(), "随桌面会话启动");
}

} // namespace
