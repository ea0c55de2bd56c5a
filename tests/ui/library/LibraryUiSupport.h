#pragma once

#include "config/ConfigObject.h"
#include "library/LibraryView.h"
#include "library/RecordCardDelegate.h"
#include "library/RecordDateText.h"
#include "library/RecordListModel.h"
#include "support/RecordFiles.h"
#include "support/RecordingWorkspace.h"
#include "support/TempDir.h"
#include "ui/UiTestSupport.h"
#include "util/Platform.h"

#include <QApplication>
#include <QListView>
#include <QMouseEvent>

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utime.h>

// A left click (press and release) at pos in widget.
inline void clickAt(QWidget* widget, const QPoint& pos) {
  const QPointF local(pos);
  const QPointF global(widget->mapToGlobal(pos));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Sets the file's modification time far into the past, so that any later write shows.
inline void ageFile(const std::string& path) {
  utimbuf times{1000000000, 1000000000};
  ::utime(path.c_str(), &times);
}
inline bool writtenSinceAged(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtime != 1000000000;
}

inline RecordFiles::Details recordingAt(double startSeconds, std::uint64_t flag = 0,
                                        const std::string& remark = {}) {
  RecordFiles::Details details;
  details.startSeconds = startSeconds;
  details.flag = flag;
  details.remark = remark;
  return details;
}

// A list controller over a temporary recordings folder, with the client link played by the test.
class LibraryViewFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // Deleted recordings go to a trash of the test's own.
    previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome.path()));
    Platform::setWorkspace(&workspace);
    ConfigObject::shareObj().setApplang("en");
    ConfigObject::shareObj().setBgColorR(255.0);
    ConfigObject::shareObj().setBgColorG(255.0);
    ConfigObject::shareObj().setBgColorB(255.0);
  }
  void TearDown() override {
    controller.reset();
    Platform::setWorkspace(nullptr);
    ConfigObject::shareObj().setApplang("en");
    if (previousDataHome.isNull())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", previousDataHome);
  }

  // The recordings folder: dir's, unless a test has moved it.
  std::string folder() const { return recordingsFolder.empty() ? dir.path() + "/" : recordingsFolder; }

  // Builds the controller, shows it and waits until the folder's load has reached the list.
  LibraryView& open() {
    LibraryView::Services services;
    services.recordPath = [this] { return folder(); };
    services.connectSkype = [this] { ++connects; };
    services.skypeLink = WelcomeView::SkypeLink{[this] { return attachStatusFromPayload(attach).value(); },
                                                [this] { return running; }};
    services.rescanDelayMs = rescanDelayMs;
    services.nowMs = nowMs;
    services.callPartner = callPartner;
    controller = std::make_unique<LibraryView>(services);
    controller->resize(700, 500);
    controller->show();
    controller->library().waitForLoading();
    spinEventLoop(30);
    return *controller;
  }

  QListView* view() const { return controller->tableView(); }
  RecordListModel* model() const { return controller->model(); }
  // Row r of what the list shows (filtered and sorted); in the default order, also the library's.
  QModelIndex row(int r) const { return view()->model()->index(r, 0); }
  std::string fileAt(int r) const {
    return row(r).data(RecordListModel::FileNameRole).toString().toStdString();
  }

  void select(int r) {
    view()->setCurrentIndex(row(r));
    spinEventLoop(10);
  }
  // Clicks a button of the card at row r (which must be selected for the button to be there).
  void clickButton(int r, RecordCardDelegate::Button button) {
    const QRect card = view()->visualRect(row(r));
    const QRect frame = RecordCardDelegate::buttonRect(button, card.width(), card.height());
    clickAt(view()->viewport(), card.topLeft() + frame.center());
    spinEventLoop(10);
  }

  TempDir dir;
  TempDir dataHome;
  QByteArray previousDataHome;
  std::string recordingsFolder;
  // Tests of a list that lags behind its folder keep it from following.
  int rescanDelayMs = 200;
  // The clock of running durations and the partner a call's recording learns late; empty: defaults.
  std::function<std::int64_t()> nowMs;
  std::function<std::string(std::uint64_t)> callPartner;
  RecordingWorkspace workspace;
  std::int32_t attach = 0;
  bool running = false;
  int connects = 0;
  std::unique_ptr<LibraryView> controller;
};
