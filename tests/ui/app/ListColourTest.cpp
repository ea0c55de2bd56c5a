/*
 * Checks that a background colour picked in the preferences' colour panel, and then the page's
 * reset, both reach the palette of the library list's table. The list and the preferences share
 * only the process's config and the default event centre, as in the program. The list changes only
 * after queued work runs, so each check waits on the event loop.
 */
#include "config/ConfigObject.h"
#include "events/EventCenter.h"
#include "library/LibraryView.h"
#include "platform/QtMainQueue.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/RecordingPreferencesPage.h"
#include "support/FixedSystemInfo.h"
#include "support/TempDir.h"
#include "ui/UiTestSupport.h"
#include "util/Platform.h"

#include <QColorDialog>
#include <QListView>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The process's settings and event centre, as the preferences and the list share them in the program.
TEST(ListColour, ColoursPickedInThePreferencesAndTheResetReachTheList) {
  // Static, so they last for the rest of the process like the shared config that shareObj returns.
  static TempDir dir;
  static FixedSystemInfo info;
  static QtMainQueue mainQueue;
  info.documents = dir.file("Documents");
  Platform::setSystemInfo(&info);
  Platform::setMainQueue(&mainQueue);
  ConfigObject& config = ConfigObject::shareObj();

  LibraryView::Services services;
  services.connectSkype = [] {};
  services.skypeLink = {[] { return AttachStatus::NotAttached; }, [] { return false; }};
  LibraryView list(services);
  auto base = [&] { return list.tableView()->palette().color(QPalette::Base); };
  // The list starts white, so the change to the picked colour and the return to white can both be
  // seen.
  ASSERT_EQ(base(), QColor(Qt::white));

  PreferencesWindowController preferences(config, EventCenter::defaultCenter());
  auto* page = qobject_cast<RecordingPreferencesPage*>(preferences.currentPage());
  ASSERT_NE(page, nullptr);
  page->btnBackgroundColor()->click();
  preferences.colorPanel()->setCurrentColor(QColor(51, 102, 153));
  // On a time-out after the 10 s default, the message prints the colour actually shown.
  EXPECT_TRUE(waitUntil([&] { return base() == QColor(51, 102, 153); })) << base().name().toStdString();

  page->resetConfigBtn()->click();
  EXPECT_TRUE(waitUntil([&] { return base() == QColor(Qt::white); })) << base().name().toStdString();
  Platform::setMainQueue(nullptr);
}

} // namespace
