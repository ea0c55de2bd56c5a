#include "CardPaintRecorder.h"
#include "LibraryUiSupport.h"

#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "library/PlaybackBar.h"
#include "library/RecordFilterModel.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTimer>

#include <thread>

namespace {
constexpr const char* kStamp = "03_14_2026 09_26_53";

// Posts from a thread of its own, as the recording and save threads do.
void postFromThread(const char* name, const EventPayload& payload) {
  std::thread poster([&] { postEvent(name, payload); });
  poster.join();
}

PaintedTexts paintRow(QListView* view, int r) {
  const QModelIndex index = view->model()->index(r, 0);
  QStyleOptionViewItem option;
  option.rect = QRect(QPoint(0, 0), QSize(900, view->visualRect(index).height()));
  option.state = QStyle::State_Enabled;
  CardPaintRecorder recorder(option.rect.size());
  QPainter painter(&recorder);
  view->itemDelegate()->paint(&painter, option, index);
  painter.end();
  return recorder.painted();
}

// Counts, at every paint of the list, the cards that stand for one call: its card in progress and
// its listed files.
class CallCardsAtPaint : public QObject {
public:
  CallCardsAtPaint(QListView* view, std::string stamp) : m_view(view), m_stamp(std::move(stamp)) {
    view->viewport()->installEventFilter(this);
  }
  std::vector<int> counts;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint)
      return false;
    const QAbstractItemModel* shown = m_view->model();
    int cards = 0;
    for (int r = 0; r < shown->rowCount(); ++r) {
      const QModelIndex index = shown->index(r, 0);
      const QString file = index.data(RecordListModel::FileNameRole).toString();
      if (index.data(RecordListModel::IsLiveRole).toBool() || file.contains(QString::fromStdString(m_stamp)))
        ++cards;
    }
    counts.push_back(cards);
    return false;
  }

private:
  QListView* m_view;
  std::string m_stamp;
};

class LiveCard : public LibraryViewFixture {
protected:
  void SetUp() override {
    LibraryViewFixture::SetUp();
    nowMs = [this] { return clockMs; };
    callPartner = [this](std::uint64_t callId) {
      ++partnerQuestions;
      return callId == 7 ? latePartner : std::string();
    };
  }

  std::string capture(const char* suffix) const { return dir.path() + "/tempfile/" + kStamp + suffix; }

  void start(const std::string& partner, bool application = false, std::uint64_t callId = 7) {
    EventPayload payload{{EventKey::CallId, static_cast<std::int64_t>(callId)},
                         {EventKey::Partner, partner},
                         {EventKey::InFileName, capture("_me.wav")},
                         {EventKey::OutFileName, capture("_part.wav")}};
    if (application)
      payload.set(EventKey::Application, partner);
    postFromThread(EventName::StartRecord, payload);
    ASSERT_TRUE(waitUntil([this] { return model()->liveCount() == 1; }));
  }
  void stop() {
    postFromThread(EventName::StopRecord, EventPayload{{EventKey::CallId, std::int64_t{7}}});
    ASSERT_TRUE(waitUntil([this] { return row(0).data(RecordListModel::IsSavingRole).toBool(); }));
  }
  // The save's outcome for one file, as the save thread tells it.
  void saved(const std::string& file, bool result) {
    postFromThread(EventName::SaveRecordResult, EventPayload{{EventKey::Result, result},
                                                             {EventKey::FileName, file},
                                                             {EventKey::InFileName, capture("_me.wav")},
                                                             {EventKey::OutFileName, capture("_part.wav")}});
  }
  static std::string writeSaved(const std::string& path) {
    RecordFiles::Details details = recordingAt(1773480413);
    details.partner = "anna.k";
    details.duration = 75;
    return RecordFiles::write(path, details);
  }
  void writeOlderRecordings() {
    RecordFiles::Details longest = recordingAt(2000);
    longest.partner = "aaron";
    longest.duration = 9000;
    RecordFiles::write(dir.file("long.wav"), longest);
    RecordFiles::write(dir.file("older.wav"), recordingAt(1000));
  }
  bool liveOnTop() const { return row(0).data(RecordListModel::IsLiveRole).toBool(); }

  std::int64_t clockMs = 5000;
  std::string latePartner;
  int partnerQuestions = 0;
};
} // namespace

TEST_F(LiveCard, StartShowsTheCallOnTopWithItsPartnerAndARecordingMarkInBothLanguages) {
  struct Case {
    const char* language;
    const char* mark;
    const char* accessible;
  };
  for (const Case& c : {Case{"en", "Recording", "Recording the call with anna.k"},
                        Case{"cz", "正在录音", "正在录制与 anna.k 的通话"}}) {
    SCOPED_TRACE(c.language);
    ConfigObject::shareObj().setApplang(c.language);
    writeOlderRecordings();
    open();
    ASSERT_EQ(view()->model()->rowCount(), 2);
    start("anna.k");

    ASSERT_EQ(view()->model()->rowCount(), 3);
    const QModelIndex card = row(0);
    EXPECT_TRUE(card.data(RecordListModel::IsLiveRole).toBool());
    EXPECT_FALSE(card.data(RecordListModel::IsSavingRole).toBool());
    EXPECT_FALSE(row(1).data(RecordListModel::IsLiveRole).toBool());
    const PaintedTexts painted = paintRow(view(), 0);
    EXPECT_NE(painted.find("anna.k"), nullptr);
    EXPECT_NE(painted.find(QString::fromUtf8(c.mark)), nullptr);
    EXPECT_NE(painted.find("00:00:00"), nullptr);
    EXPECT_EQ(card.data(Qt::AccessibleTextRole).toString(), QString::fromUtf8(c.accessible));
    // Nothing to select, delete, remark, flag, play or drag on a call that has no file yet.
    EXPECT_EQ(card.flags() & (Qt::ItemIsSelectable | Qt::ItemIsDragEnabled), Qt::NoItemFlags);
    EXPECT_EQ(RecordCardDelegate::recordRow(card), -1);
    EXPECT_EQ(controller->filterModel()->recordRow(card), -1);
    EXPECT_EQ(RecordCardDelegate::recordRow(row(1)), 0);
    EXPECT_EQ(model()->mimeData({model()->index(0)}), nullptr);
    controller.reset();
  }
}

TEST_F(LiveCard, AnApplicationsCallShowsTheApplicationOnAnEmptyLibrary) {
  open();
  ASSERT_TRUE(row(0).data(RecordListModel::IsWelcomeRole).toBool());
  start("MeetApp", true, 3);
  ASSERT_EQ(view()->model()->rowCount(), 1);
  EXPECT_FALSE(row(0).data(RecordListModel::IsWelcomeRole).toBool());
  EXPECT_EQ(row(0).data(RecordListModel::PartnerRole).toString(), "MeetApp");
  EXPECT_EQ(view()->indexWidget(row(0)), nullptr) << "the welcome view has gone";
  // The application's name is known: no call is asked for a partner.
  model()->updateLiveRows();
  EXPECT_EQ(partnerQuestions, 0);
}

TEST_F(LiveCard, TheDurationRunsWithTheClockRedrawingOnlyItsRowAndStopsAtTheStop) {
  writeOlderRecordings();
  open();
  start("");
  ASSERT_TRUE(model()->liveTimer()->isActive());
  EXPECT_EQ(model()->liveTimer()->interval(), 1000);

  // The client tells the partner after the start.
  latePartner = "late.partner";
  clockMs += 61'900;
  QSignalSpy changes(model(), &QAbstractItemModel::dataChanged);
  model()->updateLiveRows();
  EXPECT_EQ(row(0).data(RecordListModel::DurationTextRole).toString(), "00:01:01");
  EXPECT_EQ(row(0).data(RecordListModel::PartnerRole).toString(), "late.partner");
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes[0][0].toModelIndex().row(), 0);
  EXPECT_EQ(changes[0][1].toModelIndex().row(), 0);
  const int questions = partnerQuestions;
  model()->updateLiveRows();
  EXPECT_EQ(partnerQuestions, questions) << "a known partner is not asked again";

  clockMs += 1'000;
  stop();
  EXPECT_FALSE(model()->liveTimer()->isActive());
  EXPECT_EQ(row(0).data(RecordListModel::MainTextRole).toString(), "Saving…");
  EXPECT_EQ(row(0).data(RecordListModel::DurationTextRole).toString(), "00:01:02");
  clockMs += 30'000;
  EXPECT_EQ(row(0).data(RecordListModel::DurationTextRole).toString(), "00:01:02") << "frozen at the stop";
  EXPECT_TRUE(row(0).data(Qt::AccessibleDescriptionRole).toString().contains("being saved"));
}

TEST_F(LiveCard, AtTheStopTheSavedFileTakesTheCardsPlaceWithNeverTwoOrNoCardsForTheCall) {
  struct Case {
    const char* name;
    std::vector<std::string> files; // in the order the save tells them
    bool folderFirst;               // the folder's rescan lists the file before the save's result
  };
  const std::string stamp(kStamp);
  const std::vector<Case> cases{
      {"one file", {stamp + ".mp3"}, false},
      {"listed by the rescan first", {stamp + ".wav"}, true},
      {"one file per side", {stamp + "_me.wav", stamp + "_part.wav"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    recordingsFolder = folder.path() + "/";
    rescanDelayMs = c.folderFirst ? 20 : 60'000;
    RecordFiles::write(recordingsFolder + "older.wav", recordingAt(1000));
    open();
    start("anna.k");
    CallCardsAtPaint paints(view(), stamp);
    stop();
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const std::string file = writeSaved(recordingsFolder + c.files[i]);
      if (c.folderFirst) {
        ASSERT_TRUE(waitUntil([this] { return model()->liveCount() == 0; })) << "the rescan did not list it";
      }
      saved(file, true);
      ASSERT_TRUE(waitUntil([this, &file] { return controller->library().indexOfFile(file).has_value(); }));
      spinEventLoop(30);
      EXPECT_EQ(model()->liveCount(), 0u);
      EXPECT_EQ(fileAt(0), file) << "the saved file is the top card";
      EXPECT_EQ(view()->model()->rowCount(), static_cast<int>(2 + i));
    }
    ASSERT_FALSE(paints.counts.empty());
    // One card for the call at every paint until the second file of a pair joins it.
    EXPECT_EQ(paints.counts.front(), 1);
    EXPECT_EQ(*std::min_element(paints.counts.begin(), paints.counts.end()), 1);
    EXPECT_EQ(*std::max_element(paints.counts.begin(), paints.counts.end()),
              static_cast<int>(c.files.size()));
    controller.reset();
  }
}

TEST_F(LiveCard, AFailedSaveRemovesTheCard) {
  struct Case {
    const char* name;
    bool withRecordings;
  };
  for (const Case& c : {Case{"beside recordings", true}, Case{"alone", false}}) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    recordingsFolder = folder.path() + "/";
    if (c.withRecordings)
      RecordFiles::write(recordingsFolder + "older.wav", recordingAt(1000));
    open();
    start("anna.k");
    stop();
    saved(recordingsFolder + kStamp + ".wav", false);
    ASSERT_TRUE(waitUntil([this] { return model()->liveCount() == 0; }));
    if (c.withRecordings) {
      ASSERT_EQ(view()->model()->rowCount(), 1);
      EXPECT_EQ(fileAt(0), recordingsFolder + "older.wav");
    } else {
      ASSERT_EQ(view()->model()->rowCount(), 1);
      EXPECT_TRUE(row(0).data(RecordListModel::IsWelcomeRole).toBool());
      EXPECT_NE(view()->indexWidget(row(0)), nullptr) << "the welcome view is back";
    }
    controller.reset();
  }
}

TEST_F(LiveCard, SearchAndEveryOrderKeepTheCardOnTop) {
  writeOlderRecordings();
  open();
  start("zoe");
  const std::int64_t startedAt = clockMs;
  for (int order = 0; order < controller->orderChoice()->count(); ++order) {
    controller->orderChoice()->setCurrentIndex(order);
    SCOPED_TRACE(controller->orderChoice()->currentText().toStdString());
    ASSERT_EQ(view()->model()->rowCount(), 3);
    // Shortest and with the last partner at first, then longest: on top either way.
    clockMs = startedAt;
    model()->updateLiveRows();
    EXPECT_TRUE(liveOnTop());
    clockMs += 100'000'000;
    model()->updateLiveRows();
    EXPECT_TRUE(liveOnTop());
  }
  controller->searchField()->setText("aaron");
  ASSERT_EQ(view()->model()->rowCount(), 2);
  EXPECT_TRUE(liveOnTop());
  EXPECT_EQ(fileAt(1), dir.file("long.wav"));
  controller->searchField()->setText("nothing like it");
  ASSERT_EQ(view()->model()->rowCount(), 1);
  EXPECT_TRUE(liveOnTop());
}

TEST_F(LiveCard, KeysMenusAndClicksDoNothingOnTheCard) {
  writeOlderRecordings();
  open();
  start("anna.k");
  view()->setFocus();
  view()->setCurrentIndex(row(0));
  for (const int key : {Qt::Key_Delete, Qt::Key_F2, Qt::Key_Return, Qt::Key_Menu}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(view(), &press);
  }
  spinEventLoop(50);
  EXPECT_EQ(controller->openDialog(), nullptr);
  EXPECT_EQ(controller->cardMenu(), nullptr);
  EXPECT_FALSE(controller->playbackBar()->isVisible());
  EXPECT_EQ(controller->popUpCardMenu(row(0), QPoint(5, 5)), nullptr);
  EXPECT_EQ(controller->cardView()->popUpFlagMenu(view()->model(), row(0), QPoint(), view()), nullptr);
  // Where a selected card has its buttons: nothing is selected, nothing happens.
  const QRect card = view()->visualRect(row(0));
  for (int button = 0; button < RecordCardDelegate::kButtonCount; ++button) {
    const QRect frame = RecordCardDelegate::buttonRect(static_cast<RecordCardDelegate::Button>(button),
                                                       card.width(), card.height());
    clickAt(view()->viewport(), card.topLeft() + frame.center());
  }
  spinEventLoop(50);
  EXPECT_TRUE(view()->selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(controller->openDialog(), nullptr);
  EXPECT_EQ(view()->model()->rowCount(), 3);
  // The cards below still act on their own files.
  select(1);
  EXPECT_EQ(controller->willDeleteIndex(), 0);
}

TEST_F(LiveCard, OnlyTheRecordedCallHasACardAndARepeatedStartAddsNone) {
  writeOlderRecordings();
  open();
  start("anna.k");
  start("anna.k");
  EXPECT_EQ(model()->liveCount(), 1u);
  // Another call stops (its recording was not this one): the card still records.
  postFromThread(EventName::StopRecord, EventPayload{{EventKey::CallId, std::int64_t{99}}});
  spinEventLoop(30);
  EXPECT_FALSE(row(0).data(RecordListModel::IsSavingRole).toBool());
  // A save of another stamp (a recovered recording) leaves the card alone.
  const std::string other = RecordFiles::write(dir.file("01_02_2026 10_00_00.wav"), recordingAt(1767348000));
  postFromThread(EventName::SaveRecordResult,
                 EventPayload{{EventKey::Result, true},
                              {EventKey::FileName, other},
                              {EventKey::InFileName, dir.path() + "/tempfile/01_02_2026 10_00_00_me.wav"}});
  ASSERT_TRUE(waitUntil([this, &other] { return controller->library().indexOfFile(other).has_value(); }));
  spinEventLoop(30);
  EXPECT_EQ(model()->liveCount(), 1u);
  EXPECT_TRUE(liveOnTop());
  EXPECT_EQ(fileAt(1), other);
}
