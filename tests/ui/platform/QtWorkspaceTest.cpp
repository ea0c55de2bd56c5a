#include "platform/QtWorkspace.h"
#include "app/OpenFailureMessage.h"
#include "support/TempDir.h"
#include "testsupport-ui/EventLoopWait.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The real xdg-open, in a session with no desktop: it can open nothing unless BROWSER names a
// program, so BROWSER=false stands for "no application for this" and BROWSER=true for one that works.
class Opener : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS"}) {
      m_saved.emplace_back(name, qgetenv(name));
      qunsetenv(name);
    }
    m_saved.emplace_back("BROWSER", qgetenv("BROWSER"));
    std::ofstream(dir.file("call.wav")) << "RIFF";
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
    }
  }

  TempDir dir;

private:
  std::vector<std::pair<const char*, QByteArray>> m_saved;
};

TEST_F(Opener, EveryKindOfRequestReportsWhenNothingCanHandleIt) {
  struct Case {
    const char* what;
    std::function<bool(QtWorkspace&)> request;
    QString target;
  };
  const std::string file = dir.file("call.wav");
  const Case cases[] = {
      {"play", [&](QtWorkspace& w) { return w.openFile(file); }, QString::fromStdString(file)},
      {"web page", [](QtWorkspace& w) { return w.openUrl("https://www.example.org/mac"); },
       QStringLiteral("https://www.example.org/mac")},
      {"client", [](QtWorkspace& w) { return w.openUrl("skype:echo123?call"); },
       QStringLiteral("skype:echo123?call")},
      // No session bus: no file manager to ask, so its folder is opened instead.
      {"show in folder", [&](QtWorkspace& w) { return w.selectFile(file); },
       QString::fromStdString(dir.path())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qputenv("BROWSER", "false");
    QtWorkspace workspace;
    QStringList failed;
    QObject::connect(&workspace, &QtWorkspace::openFailed, [&](const QString& target) { failed << target; });
    EXPECT_TRUE(c.request(workspace));
    ASSERT_TRUE(waitUntil([&] { return !failed.isEmpty(); }));
    EXPECT_EQ(failed, QStringList{c.target});
  }
}

TEST_F(Opener, NothingIsReportedWhenAnApplicationTakesIt) {
  qputenv("BROWSER", "true");
  QtWorkspace workspace;
  QStringList failed;
  QObject::connect(&workspace, &QtWorkspace::openFailed, [&](const QString& target) { failed << target; });
  EXPECT_TRUE(workspace.openUrl("https://www.example.org/"));
  EXPECT_TRUE(workspace.openFile(dir.file("call.wav")));
  // The openers are children of the workspace until they have ended and been looked at.
  EXPECT_TRUE(waitUntil([&] { return workspace.findChildren<QObject*>().isEmpty(); }));
  EXPECT_TRUE(failed.isEmpty());
}

TEST(OpenFailureMessage, NamesWhatCouldNotBeOpenedInBothLanguages) {
  QWidget parent;
  QMessageBox* english = OpenFailureMessage::show(&parent, "/rec/call.wav", "en");
  EXPECT_TRUE(english->isVisible());
  EXPECT_TRUE(english->text().contains("/rec/call.wav"));
  EXPECT_TRUE(english->text().startsWith("No application"));
  QMessageBox* chinese = OpenFailureMessage::show(&parent, "https://x", "cz");
  EXPECT_TRUE(chinese->text().contains("https://x"));
  EXPECT_TRUE(chinese->text().startsWith("此桌面上"));
  english->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(parent.findChildren<QMessageBox*>().size(), 1);
}

} // namespace
