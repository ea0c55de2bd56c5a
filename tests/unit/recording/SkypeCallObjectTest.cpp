/*
 * Drives SkypeCallObject and the call registry through LinkHarness. Each test feeds client lines
 * such as "CALL 7 STATUS INPROGRESS" and then checks the commands sent to the client API, the
 * events posted, the calls kept in the registry, the save requests and the journals. The fixture
 * pins the time zone to UTC so that stamps built from LinkHarness::kDefaultNow equal kStamp. Most
 * tests share one harness, h. Tests that need a clean registry or clean folders for each case
 * build a fresh LinkHarness in their loop. The file ends with tests of the registry's single
 * record button shared with an external OtherCallSource.
 */
#include "recording/SkypeCallObject.h"

#include "config/ConfigObject.h"
#include "recording/RecordingJournal.h"

#include "RecordingTestSupport.h"
#include "events/EventNames.h"
#include "support/LinkHarness.h"
#include "support/LogCapture.h"
#include "support/StampChoices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Capture and output paths are built as folder + stamp + "_me.wav", "_part.wav" or ".wav", so
// every expected path in these tests starts from this string.
constexpr const char* kStamp = "03_05_2014 09_07_03"; // LinkHarness::kDefaultNow in UTC

// zone is declared before h, so the UTC zone is in force while the harness is built and is
// restored only after the harness is destroyed, because members are built and destroyed in
// declaration order.
class RecordingTest : public ::testing::Test {
protected:
  // Both folder paths end in a separator, since the tests append a stamp directly, and
  // TempFolderTest strips the last character to get the folder's own name.
  std::string tmp() const { return h.config->getRecordTempPath(); }
  std::string rec() const { return h.config->getRecordPath(); }
  // Capture commands carry their file argument in double quotes, so expected command strings wrap
  // paths with this.
  static std::string quoted(const std::string& path) { return "\"" + path + "\""; }

  // Creates or truncates the file with one byte, which is enough to occupy a name on disk.
  void touch(const std::string& path) { std::ofstream(path) << "x"; }

  ScopedTimeZone zone{"UTC"};
  LinkHarness h;
};

// Automatic mode is the default: ringing only sets startdate, while INPROGRESS queries the partner
// twice, sends the microphone capture and then the output capture, and posts STARTRECORD before
// the status change.
TEST_F(RecordingTest, AutomaticCallFromRingingToFinished) {
  h.line("CURRENTUSERHANDLE alice");
  h.now = LinkHarness::kDefaultNow - 20;
  h.line("CALL 7 STATUS RINGING");
  auto call = h.call(7);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->startdate(), h.now);
  // Cleared so that the timeline below holds only what INPROGRESS caused.
  h.clearTimeline();

  h.now = LinkHarness::kDefaultNow;
  h.line("CALL 7 STATUS INPROGRESS");
  const std::string me = tmp() + kStamp + "_me.wav";
  const std::string part = tmp() + kStamp + "_part.wav";
  EXPECT_THAT(
      h.timeline(),
      ElementsAre("command GET CALL 7 PARTNER HANDLE ", "command GET CALL 7 PARTNER_HANDLE",
                  "command ALTER CALL 7 SET_CAPTURE_MIC file=" + quoted(me),
                  "command ALTER CALL 7  SET_OUTPUT file=" + quoted(part),
                  // The client tells the partner only after the start.
                  "event notify_STARTRECORD callid=7 infilename=" + me + " outfilename=" + part + " partner=",
                  "event notify_CALLSTATUSCHANGED status=5"));
  EXPECT_TRUE(call->isRecording());
  EXPECT_EQ(call->startdate(), LinkHarness::kDefaultNow); // the recording's start, not the ringing
  EXPECT_EQ(call->infilename(), me);
  EXPECT_EQ(call->outfilename(), part);

  h.line("CALL 7 PARTNER_HANDLE bob");
  h.line("CALL 7 DURATION 65");
  h.clearTimeline();
  // The clock moves 66 seconds, yet the save carries the 65 reported by the DURATION line, so the
  // duration comes from the client's line rather than from elapsed time.
  h.now = LinkHarness::kDefaultNow + 66;
  h.line("CALL 7 STATUS FINISHED");
  // Stopping reverses the start order, output first and microphone second, and each capture is
  // switched off with an empty quoted file name.
  EXPECT_THAT(h.timeline(),
              ElementsAre("command ALTER CALL 7  SET_OUTPUT file=\"\"",
                          "command ALTER CALL 7 SET_CAPTURE_MIC file=\"\"",
                          "event notify_STOPRECORD callid=7", "event notify_CALLSTATUSCHANGED status=7"));
  EXPECT_FALSE(call->isRecording());
  EXPECT_EQ(call->enddate(), h.now);

  const auto saves = h.saves();
  ASSERT_EQ(saves.size(), 1u);
  const SaveRequest& request = saves[0];
  EXPECT_EQ(request.duration, 65);
  EXPECT_EQ(request.skypeid, "alice");
  EXPECT_EQ(request.partnerid, "bob");
  EXPECT_EQ(request.startdate, LinkHarness::kDefaultNow);
  EXPECT_EQ(request.stamp, kStamp);
  EXPECT_EQ(request.infilename, me);
  EXPECT_EQ(request.outfilename, part);
  // The finished file goes to the recordings folder rather than the temporary one, named by the
  // stamp alone.
  EXPECT_EQ(request.outputfilename, rec() + kStamp + ".wav");
  EXPECT_EQ(call->outputfilename(), request.outputfilename);
}

// The reply to the spaced query is an error, and the reply to the underscore query names carol, so
// the partner id in the save comes from the scripted answer delivered by pump before FINISHED
// triggers the save.
TEST_F(RecordingTest, ScriptedPartnerAnswerArrivesBeforeTheSave) {
  h.api.addReply("GET CALL 7 PARTNER_HANDLE", {"CALL 7 PARTNER_HANDLE carol"});
  h.api.addReply("GET CALL 7 PARTNER HANDLE ", {"ERROR 7 GET: invalid WHAT"});
  h.line("CALL 7 STATUS INPROGRESS");
  h.api.pump();
  h.line("CALL 7 STATUS FINISHED");
  ASSERT_EQ(h.saves().size(), 1u);
  EXPECT_EQ(h.saves()[0].partnerid, "carol");
}

// A repeated status posts CALLSTATUSCHANGED again but sends no capture commands and requests no
// second save.
TEST_F(RecordingTest, RepeatedStatusesPostAgainButDoNotActAgain) {
  h.line("CALL 7 STATUS INPROGRESS");
  h.clearTimeline();
  h.line("CALL 7 STATUS INPROGRESS");
  EXPECT_THAT(h.timeline(), ElementsAre("event notify_CALLSTATUSCHANGED status=5"));
  h.line("CALL 7 STATUS FINISHED");
  h.clearTimeline();
  h.line("CALL 7 STATUS FINISHED");
  EXPECT_THAT(h.timeline(), ElementsAre("event notify_CALLSTATUSCHANGED status=7"));
  EXPECT_EQ(h.saves().size(), 1u);
}

// Every word after which the client has nothing more of the call.
const char* const kEndWords[] = {"FINISHED",  "FAILED",      "MISSED",  "REFUSED",      "BUSY",
                                 "CANCELLED", "TRANSFERRED", "VM_SENT", "VM_CANCELLED", "VM_FAILED"};

// Each end word runs in a fresh harness with a call that rang but was never recorded. The end
// stamps enddate with the current time, sends nothing, saves nothing and removes the call from the
// registry. The local shared pointer keeps the object alive so that it can still be inspected.
TEST_F(RecordingTest, EndingsWithoutRecordingOnlyStampTheEnd) {
  for (const char* word : kEndWords) {
    LinkHarness fresh;
    fresh.line("CALL 3 STATUS RINGING");
    const auto call = fresh.call(3);
    ASSERT_NE(call, nullptr);
    fresh.now += 30;
    fresh.clearTimeline();
    fresh.line(std::string("CALL 3 STATUS ") + word);
    EXPECT_TRUE(SkypeCallObject::endsCall(call->callStatus())) << word;
    EXPECT_EQ(call->enddate(), fresh.now) << word;
    EXPECT_THAT(fresh.api.commands(), IsEmpty()) << word;
    EXPECT_THAT(fresh.saves(), IsEmpty()) << word;
    EXPECT_EQ(fresh.call(3), nullptr) << word << ": an ended call nobody records stays registered";
  }
  // A call first seen on hold has neither a start nor an end date, since only ringing and
  // recording set startdate.
  LinkHarness held;
  held.line("CALL 3 STATUS ONHOLD");
  EXPECT_EQ(held.call(3)->startdate(), std::nullopt);
  EXPECT_EQ(held.call(3)->enddate(), std::nullopt);
}

TEST_F(RecordingTest, ManualModeWaitsForTheRecordButton) {
  h.config->setRecordMode(std::int64_t{1});
  h.line("CALL 7 STATUS INPROGRESS");
  EXPECT_THAT(h.api.commands(), IsEmpty());
  EXPECT_FALSE(h.call(7)->isRecording());

  // The record button: the first unfinished call, started, then stopped.
  auto current = h.calls.toggleRecordingOfUnfinishedCall();
  ASSERT_EQ(current, h.call(7));
  EXPECT_TRUE(current->isRecording());
  // Four commands: the two partner queries and the two capture commands.
  EXPECT_EQ(h.api.commands().size(), 4u);
  // The second toggle finds the same unfinished call, stops it and requests its save.
  EXPECT_EQ(h.calls.toggleRecordingOfUnfinishedCall(), current);
  EXPECT_FALSE(current->isRecording());
  EXPECT_EQ(h.saves().size(), 1u);
  // Back to INPROGRESS after a hold while stopped by hand: still nothing in manual mode.
  h.line("CALL 7 STATUS ONHOLD");
  // Leaving hold does not restart a recording in manual mode, even though the call was recorded
  // before.
  h.line("CALL 7 STATUS INPROGRESS");
  EXPECT_FALSE(current->isRecording());
  // A finished call is no longer the button's.
  h.line("CALL 7 STATUS FINISHED");
  EXPECT_EQ(h.calls.toggleRecordingOfUnfinishedCall(), nullptr);
}

// A recording started by hand in the middle of a call holds only what followed; its trailer and
// journal say so, not the call's whole duration.
TEST_F(RecordingTest, RecordingStartedMidCallStoresItsOwnLength) {
  // stored is stopAt minus startAt, for example 10 - 4 = 6, because a recording's length is
  // counted from the DURATION seen at its start.
  struct Case {
    const char* what;
    std::int64_t startAt;
    std::int64_t stopAt;
    std::int64_t stored;
  };
  const Case cases[] = {
      {"from the call's start", 0, 7, 7},
      {"four seconds in", 4, 10, 6},
      {"started again after a stop", 10, 13, 3},
  };
  h.config->setRecordMode(std::int64_t{1});
  h.line("CALL 7 STATUS INPROGRESS");
  std::size_t saves = 0;
  // The call stays in progress across all cases, and each case starts a new recording of it with
  // the toggle.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.line("CALL 7 DURATION " + std::to_string(c.startAt));
    ASSERT_EQ(h.calls.toggleRecordingOfUnfinishedCall(), h.call(7));
    ASSERT_TRUE(h.call(7)->isRecording());
    h.line("CALL 7 DURATION " + std::to_string(c.stopAt));
    const std::string stamp = h.call(7)->stamp();
    // The journal sits in the temporary folder under the recording's stamp, and it already holds
    // the length so far while the recording is still running.
    const auto journal = RecordingJournal(tmp()).read(stamp);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->request.duration, c.stored);
    h.calls.toggleRecordingOfUnfinishedCall();
    // Each stop adds exactly one save, so the running count must match the size of the save list.
    ASSERT_EQ(h.saves().size(), ++saves);
    EXPECT_EQ(h.saves().back().duration, c.stored);
  }
}

class EndWordTest : public RecordingTest, public ::testing::WithParamInterface<const char*> {};

// For every end word, recording stops with both capture commands, the save carries the DURATION
// value of 12, the registry holds no recording object, and a later call still records.
TEST_P(EndWordTest, EveryEndingStopsAndSavesTheRecordingAndTheNextCallIsRecorded) {
  const std::string word = GetParam();
  h.line("CALL 7 STATUS INPROGRESS");
  h.line("CALL 7 DURATION 12");
  ASSERT_TRUE(h.call(7)->isRecording());
  h.clearTimeline();
  h.now += 13;
  h.line("CALL 7 STATUS " + word);
  EXPECT_THAT(h.api.commands(),
              ElementsAre("ALTER CALL 7  SET_OUTPUT file=\"\"", "ALTER CALL 7 SET_CAPTURE_MIC file=\"\""));
  EXPECT_THAT(h.events(), ::testing::Contains("notify_STOPRECORD callid=7"));
  ASSERT_EQ(h.saves().size(), 1u);
  EXPECT_EQ(h.saves()[0].duration, 12);
  EXPECT_EQ(h.call(7)->enddate(), h.now);
  EXPECT_EQ(h.calls.getRecordingObject(), nullptr);

  // The next call gets its own capture commands and its own save.
  h.clearTimeline();
  // Moving the clock 60 seconds further gives call 8 a different stamp from call 7.
  h.now += 60;
  h.line("CALL 8 STATUS RINGING");
  h.line("CALL 8 STATUS INPROGRESS");
  ASSERT_TRUE(h.call(8)->isRecording());
  EXPECT_THAT(h.api.commands(),
              ::testing::Contains(::testing::StartsWith("ALTER CALL 8 SET_CAPTURE_MIC file=\"/")));
  h.line("CALL 8 STATUS FINISHED");
  const auto saves = h.saves();
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_NE(saves[0].stamp, saves[1].stamp);
  EXPECT_EQ(saves[1].infilename, tmp() + saves[1].stamp + "_me.wav");
}

INSTANTIATE_TEST_SUITE_P(Words, EndWordTest, ::testing::ValuesIn(kEndWords));

// Hold states, a transfer in progress, a repeated INPROGRESS and an unknown word all leave the
// recording running with no save.
TEST_F(RecordingTest, HoldsAndUnknownWordsDoNotEndTheRecording) {
  h.line("CALL 7 STATUS INPROGRESS");
  for (const char* word : {"LOCALHOLD", "REMOTEHOLD", "ONHOLD", "TRANSFERRING", "INPROGRESS", "UNKNOWN"}) {
    h.line(std::string("CALL 7 STATUS ") + word);
    EXPECT_TRUE(h.call(7)->isRecording()) << word;
  }
  EXPECT_THAT(h.saves(), IsEmpty());
}

TEST_F(RecordingTest, AnEndedCallIsKeptWhileRecordedOrSavedAndDroppedAfter) {
  // Each call object adds one AttachSkypeStatus observer, so returning to this count shows that
  // the dropped calls' objects were destroyed.
  const auto handlers = h.center.observerCount(EventName::AttachSkypeStatus);
  h.line("CALL 7 STATUS INPROGRESS");
  auto recorded = h.call(7);
  ASSERT_TRUE(recorded->isRecording());
  // Another call ends while this one is recorded: its end is applied and it goes.
  h.line("CALL 8 STATUS RINGING");
  // Call 8 is dropped as soon as it ends, even though another call is recording.
  h.line("CALL 8 STATUS MISSED");
  EXPECT_EQ(h.call(8), nullptr);
  EXPECT_EQ(h.call(7), recorded);

  h.line("CALL 7 STATUS FINISHED");
  EXPECT_FALSE(recorded->isRecording());
  EXPECT_TRUE(recorded->isSaving());
  EXPECT_EQ(h.call(7), recorded); // its save still runs
  // The call leaves the registry only once its save has finished.
  h.finishSaves();
  EXPECT_FALSE(recorded->isSaving());
  EXPECT_EQ(h.call(7), nullptr);
  recorded.reset(); // the registry held the last other reference
  EXPECT_EQ(h.center.observerCount(EventName::AttachSkypeStatus), handlers);

  // A save that ends before the call does lets the call stay until its end.
  h.config->setRecordMode(RecordMode::Manual);
  // In manual mode the call is recorded and saved while still in progress, and it stays registered
  // until FINISHED, giving two saves in all with call 7's.
  h.line("CALL 9 STATUS INPROGRESS");
  h.calls.toggleRecordingOfUnfinishedCall();
  h.calls.toggleRecordingOfUnfinishedCall();
  h.finishSaves();
  ASSERT_NE(h.call(9), nullptr);
  h.line("CALL 9 STATUS FINISHED");
  EXPECT_EQ(h.call(9), nullptr);
  EXPECT_EQ(h.saves().size(), 2u);
}

TEST_F(RecordingTest, ManyShortCallsLeaveNoCallsOrHandlersBehind) {
  const auto handlers = h.center.observerCount(EventName::AttachSkypeStatus);
  constexpr int kCalls = 90; // each recorded one writes its journal to disk
  // Every third call is missed and never recorded; the rest are recorded and end as FINISHED or
  // FAILED.
  for (int id = 1; id <= kCalls; ++id) {
    const std::string call = "CALL " + std::to_string(id);
    h.now += 1;
    h.line(call + " STATUS RINGING");
    if (id % 3 == 0) {
      h.line(call + " STATUS MISSED");
      continue;
    }
    h.line(call + " STATUS INPROGRESS");
    h.line(call + " DURATION 1");
    h.line(call + (id % 3 == 1 ? " STATUS FINISHED" : " STATUS FAILED"));
    h.line(call + " DURATION 1"); // late lines about a dropped call change nothing
    h.finishSaves();
  }
  EXPECT_THAT(h.calls.callList(), IsEmpty());
  EXPECT_EQ(h.center.observerCount(EventName::AttachSkypeStatus), handlers);
  // 90 * 2 / 3 = 60 saves, one for each call that was not missed.
  EXPECT_EQ(h.saves().size(), static_cast<std::size_t>(kCalls * 2 / 3));
}

// What happens to the folders between the program's start and a call.
enum class FolderLoss { TemporaryFolderRemoved, RecordingsFolderRemoved, TemporaryFolderIsAFile };

class TempFolderTest : public RecordingTest, public ::testing::WithParamInterface<FolderLoss> {};

// When a folder has been removed, the temporary folder is created with mode 0700 before the
// capture commands, and the journal is written into it. When a file takes the folder's name,
// nothing is captured, one RECORDFAILED event is posted and one line is logged.
TEST_P(TempFolderTest, TheFolderIsMadeBeforeTheCaptureCommandsOrTheFailureShowsAtOnce) {
  const std::string folder = tmp();
  // The checks below always look at the temporary folder; only the removal differs by case.
  std::filesystem::remove_all(GetParam() == FolderLoss::RecordingsFolderRemoved ? rec() : folder);
  const bool blocked = GetParam() == FolderLoss::TemporaryFolderIsAFile;
  if (blocked)
    touch(folder.substr(0, folder.size() - 1));
  LogCapture log;
  h.line("CALL 7 STATUS INPROGRESS");

  if (!blocked) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner's read, write and search bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(h.call(7)->isRecording());
    EXPECT_THAT(h.api.commands(), ::testing::Contains("ALTER CALL 7 SET_CAPTURE_MIC file=" +
                                                      quoted(folder + kStamp + "_me.wav")));
    EXPECT_TRUE(std::filesystem::exists(folder + kStamp + ".journal"));
    EXPECT_THAT(log.lines(), IsEmpty());
    return;
  }
  EXPECT_FALSE(h.call(7)->isRecording());
  for (const auto& command : h.api.commands())
    EXPECT_EQ(command.rfind("ALTER", 0), std::string::npos) << command;
  EXPECT_THAT(h.events(), ::testing::Contains(::testing::StartsWith(
                              "notify_RECORDFAILED callid=7 filename=" + folder + " reason=")));
  EXPECT_THAT(h.events(), ::testing::Not(::testing::Contains(::testing::StartsWith("notify_STARTRECORD"))));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0],
              ::testing::StartsWith("Recording failed: call 7: cannot create the folder " + folder));

  // Once the folder can be made again, the record button records the call.
  std::filesystem::remove(folder.substr(0, folder.size() - 1));
  h.calls.toggleRecordingOfUnfinishedCall();
  EXPECT_TRUE(h.call(7)->isRecording());
}

INSTANTIATE_TEST_SUITE_P(Losses, TempFolderTest,
                         ::testing::Values(FolderLoss::TemporaryFolderRemoved,
                                           FolderLoss::RecordingsFolderRemoved,
                                           FolderLoss::TemporaryFolderIsAFile));

struct SidesCase {
  bool recordMe;
  bool recordPartner;
  // "<me>" and "<part>" are replaced below by the quoted capture paths.
  std::vector<std::string> startCommands; // with <me> and <part> for the capture paths
};

class SidesTest : public RecordingTest, public ::testing::WithParamInterface<SidesCase> {};

TEST_P(SidesTest, StartSendsTheEnabledSidesAndStopSendsBoth) {
  const SidesCase c = GetParam();
  h.config->setRecordMe(c.recordMe);
  h.config->setRecordPartner(c.recordPartner);
  h.line("CALL 7 STATUS INPROGRESS");
  // The two partner queries are sent whatever sides are enabled.
  std::vector<std::string> expected = {"GET CALL 7 PARTNER HANDLE ", "GET CALL 7 PARTNER_HANDLE"};
  // The replacement lengths 4 and 6 are the lengths of "<me>" and "<part>".
  for (std::string command : c.startCommands) {
    if (auto at = command.find("<me>"); at != std::string::npos)
      command.replace(at, 4, quoted(tmp() + kStamp + "_me.wav"));
    if (auto at = command.find("<part>"); at != std::string::npos)
      command.replace(at, 6, quoted(tmp() + kStamp + "_part.wav"));
    expected.push_back(command);
  }
  EXPECT_EQ(h.api.commands(), expected);
  EXPECT_TRUE(h.call(7)->isRecording());
  EXPECT_THAT(h.events(), ::testing::Contains(::testing::StartsWith("notify_STARTRECORD callid=7 ")));

  h.api.clear();
  h.line("CALL 7 STATUS FINISHED");
  // Stopping sends both capture-off commands even for a side never started, including the case
  // with no side enabled, which still counts as recording and still gets a save.
  EXPECT_THAT(h.api.commands(),
              ElementsAre("ALTER CALL 7  SET_OUTPUT file=\"\"", "ALTER CALL 7 SET_CAPTURE_MIC file=\"\""));
  EXPECT_EQ(h.saves().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Settings, SidesTest,
                         ::testing::Values(SidesCase{true,
                                                     true,
                                                     {"ALTER CALL 7 SET_CAPTURE_MIC file=<me>",
                                                      "ALTER CALL 7  SET_OUTPUT file=<part>"}},
                                           SidesCase{false, true, {"ALTER CALL 7  SET_OUTPUT file=<part>"}},
                                           SidesCase{true, false, {"ALTER CALL 7 SET_CAPTURE_MIC file=<me>"}},
                                           SidesCase{false, false, {}}));

TEST_F(RecordingTest, StopFlagRefusesEveryStartWithoutTrace) {
  // With the close flag set, neither INPROGRESS, nor an explicit startRecord, nor a new attach
  // starts a recording. The only command sent is the profile query from the attach.
  h.config->setIsNeedClose(true);
  h.line("CALL 7 STATUS INPROGRESS");
  h.call(7)->startRecord();
  h.api.attach(1);
  EXPECT_FALSE(h.call(7)->isRecording());
  EXPECT_THAT(h.api.commands(), ElementsAre("GET PROFILE FULLNAME"));
  for (const auto& event : h.events())
    EXPECT_NE(event.rfind("notify_STARTRECORD", 0), 0u) << event;
}

// Attach codes 0 and 7, unlike the 1 used elsewhere for a working attach, stop the recording in
// progress.
class DetachTest : public RecordingTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(DetachTest, DetachStopsTheRecordingAndSavesIt) {
  h.line("CALL 7 STATUS INPROGRESS");
  h.line("CALL 8 STATUS RINGING");
  h.clearTimeline();
  h.api.attach(GetParam());
  EXPECT_FALSE(h.call(7)->isRecording());
  EXPECT_THAT(h.api.commands(),
              ElementsAre("ALTER CALL 7  SET_OUTPUT file=\"\"", "ALTER CALL 7 SET_CAPTURE_MIC file=\"\""));
  EXPECT_EQ(h.saves().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Codes, DetachTest, ::testing::Values(0u, 7u));

TEST_F(RecordingTest, ClientGoingAwayStopsTheRecording) {
  h.line("CALL 7 STATUS INPROGRESS");
  h.api.becomeUnavailable();
  EXPECT_FALSE(h.call(7)->isRecording());
  EXPECT_EQ(h.saves().size(), 1u);
}

// A new attach in automatic mode starts calls in INPROGRESS or ONHOLD only; RINGING and LOCALHOLD
// calls are left alone.
TEST_F(RecordingTest, NewAttachStartsCallsInProgressOrOnHold) {
  h.config->setRecordMode(std::int64_t{1});
  h.line("CALL 1 STATUS INPROGRESS");
  h.line("CALL 2 STATUS ONHOLD");
  h.line("CALL 3 STATUS RINGING");
  h.line("CALL 4 STATUS LOCALHOLD");
  h.api.attach(1);
  EXPECT_FALSE(h.call(1)->isRecording()); // manual mode
  // Mode 0 is automatic; the second attach is the one that starts the recordings.
  h.config->setRecordMode(std::int64_t{0});
  h.api.attach(1);
  EXPECT_TRUE(h.call(1)->isRecording());
  EXPECT_TRUE(h.call(2)->isRecording());
  EXPECT_FALSE(h.call(3)->isRecording());
  EXPECT_FALSE(h.call(4)->isRecording());
  // Both started in the same second, so they keep apart by their stamps.
  EXPECT_NE(h.call(1)->infilename(), h.call(2)->infilename());
}

// Recordings that start in the same second get the plain stamp first, then the suffixes -2 and -3,
// because a stamp already used is not reused. Every start date stays the true second.
TEST_F(RecordingTest, SameSecondRecordingsGetDistinctNames) {
  h.config->setRecordMode(std::int64_t{1});
  h.line("CALL 1 STATUS INPROGRESS");
  h.line("CALL 2 STATUS INPROGRESS");
  h.call(1)->startRecord();
  h.call(1)->stopRecord();
  h.call(2)->startRecord();
  h.call(2)->stopRecord();
  h.call(1)->startRecord(); // again, still the same second
  h.call(1)->stopRecord();
  const auto saves = h.saves();
  ASSERT_EQ(saves.size(), 3u);
  EXPECT_EQ(saves[0].stamp, kStamp);
  EXPECT_EQ(saves[1].stamp, std::string(kStamp) + "-2");
  EXPECT_EQ(saves[2].stamp, std::string(kStamp) + "-3");
  EXPECT_EQ(saves[1].infilename, tmp() + kStamp + "-2_me.wav");
  EXPECT_EQ(saves[1].outfilename, tmp() + kStamp + "-2_part.wav");
  EXPECT_EQ(saves[1].outputfilename, rec() + kStamp + "-2.wav");
  for (const auto& save : saves)
    EXPECT_EQ(save.startdate, LinkHarness::kDefaultNow); // the trailer keeps the real start
}

TEST_F(RecordingTest, NamesTakenOnDiskAreSkipped) {
  // Each entry's first three letters choose the temporary or the recordings folder, and the text
  // from the fifth character on follows the stamp. true means that file makes the recorder move on
  // to "-2". Neither a ".wav.bak" in the recordings folder nor a bare ".wav" in the temporary
  // folder counts.
  const std::vector<std::pair<std::string, bool>> existing = {
      {"tmp _me.wav", true}, {"tmp _part.wav", true}, {"rec .wav", true},      {"rec .mp3", true},
      {"rec _me.wav", true}, {"rec _part.mp3", true}, {"rec .wav.bak", false}, {"tmp .wav", false}};
  for (const auto& [where, taken] : existing) {
    LinkHarness fresh;
    const std::string folder =
        where.substr(0, 3) == "tmp" ? fresh.config->getRecordTempPath() : fresh.config->getRecordPath();
    touch(folder + kStamp + where.substr(4));
    fresh.line("CALL 1 STATUS INPROGRESS");
    const std::string expected = taken ? std::string(kStamp) + "-2" : kStamp;
    EXPECT_EQ(fresh.call(1)->stamp(), expected) << where;
    EXPECT_EQ(fresh.call(1)->infilename(), fresh.config->getRecordTempPath() + expected + "_me.wav") << where;
  }
}

TEST_F(RecordingTest, RecorderChoosesStampsByTheSharedTable) {
  // Each row lists names taken in the recordings folder and the stamp the recorder must then
  // choose; withStamp puts kStamp into those names.
  for (const auto& row : stampChoices()) {
    LinkHarness fresh;
    for (const std::string& name : row.taken)
      touch(fresh.config->getRecordPath() + withStamp(name, kStamp));
    fresh.line("CALL 1 STATUS INPROGRESS");
    EXPECT_EQ(fresh.call(1)->stamp(), withStamp(row.chosen, kStamp)) << ::testing::PrintToString(row.taken);
  }
}

// A second recording 125 seconds later gets a stamp of 09_07_03 + 2 min 5 s = 09_09_08, with its
// own start date and output file.
TEST_F(RecordingTest, EachRecordingOfOneCallHasItsOwnTimeAndFiles) {
  h.config->setRecordMode(std::int64_t{1});
  h.line("CALL 7 STATUS INPROGRESS");
  h.call(7)->startRecord();
  h.call(7)->stopRecord();
  h.now += 125;
  h.call(7)->startRecord();
  h.call(7)->stopRecord();
  const auto saves = h.saves();
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[1].stamp, "03_05_2014 09_09_08");
  EXPECT_EQ(saves[1].startdate, LinkHarness::kDefaultNow + 125);
  EXPECT_NE(saves[0].outputfilename, saves[1].outputfilename);
}

TEST_F(RecordingTest, AttachHandlerEndsWithTheCallObject) {
  const auto before = h.center.observerCount(EventName::AttachSkypeStatus);
  {
    // Building the object registers one attach observer, and destroying it at the end of the block
    // removes it.
    SkypeCallObject call(h.environment());
    EXPECT_EQ(h.center.observerCount(EventName::AttachSkypeStatus), before + 1);
  }
  EXPECT_EQ(h.center.observerCount(EventName::AttachSkypeStatus), before);
}

using RecordingDeathTest = RecordingTest;

TEST_F(RecordingDeathTest, StartAndStopOnDifferentThreadsIsCaughtInDebugBuilds) {
  // With the threadsafe style the death statement runs in a re-executed child. In builds without
  // debug checks, EXPECT_DEBUG_DEATH only runs the statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  h.line("CALL 7 STATUS INPROGRESS");
  auto call = h.call(7);
  ASSERT_TRUE(call->isRecording());
  EXPECT_DEBUG_DEATH(
      {
        std::thread other([&call] { call->stopRecord(); });
        other.join();
      },
      "different threads");
}

} // namespace

namespace {

// The calls of other applications as the registry sees them: a flag and a button.
struct OtherSource {
  // The hooks capture this, so each test clears the source with setOtherCallSource({}) before its
  // OtherSource goes out of scope.
  bool recording = false;
  bool available = true;
  int toggles = 0;
  int stops = 0;
  // toggle flips the flag and counts calls; stop clears the flag and counts separately, so tests
  // can tell which hook the registry used.
  CallManager::OtherCallSource hooks() {
    CallManager::OtherCallSource source;
    source.isRecording = [this] { return recording; };
    source.canRecord = [this] { return available; };
    source.toggle = [this] {
      ++toggles;
      recording = !recording;
    };
    source.stop = [this] {
      ++stops;
      recording = false;
    };
    return source;
  }
};

TEST_F(RecordingTest, OneRecordingAtATimeAcrossTheClientAndTheOtherCallSource) {
  OtherSource other;
  h.calls.setOtherCallSource(other.hooks());
  // With no client call the button goes to the other source, and stops it again.
  EXPECT_TRUE(h.calls.canToggleRecording());
  EXPECT_EQ(h.calls.toggleRecordingOfUnfinishedCall(), nullptr);
  EXPECT_TRUE(other.recording);
  EXPECT_TRUE(h.calls.haveRecording());

  // A client call going in progress meanwhile is not recorded, and the button stops the other's.
  h.line("CALL 7 STATUS INPROGRESS");
  // Automatic recording does not start while the other source records.
  EXPECT_FALSE(h.call(7)->isRecording());
  EXPECT_THAT(h.api.commands(), IsEmpty());
  EXPECT_EQ(h.calls.toggleRecordingOfUnfinishedCall(), nullptr);
  EXPECT_FALSE(other.recording);
  // Two toggles: one to start the other source and one to stop it.
  EXPECT_EQ(other.toggles, 2);

  // Then the button is the client call's, and the other source stays off.
  EXPECT_EQ(h.calls.toggleRecordingOfUnfinishedCall(), h.call(7));
  EXPECT_TRUE(h.call(7)->isRecording());
  EXPECT_EQ(other.toggles, 2);
  // stopOtherRecording goes through the stop hook, not toggle, and leaves the client call's
  // recording running.
  h.calls.stopOtherRecording();
  EXPECT_EQ(other.stops, 1);
  EXPECT_TRUE(h.call(7)->isRecording()) << "stopping the other source leaves the client's recording";
  h.calls.setOtherCallSource({});
}

TEST_F(RecordingTest, WithoutAnyCallTheButtonIsOffUnlessTheOtherSourceCanRecord) {
  // With no call and no other source, the button cannot record; with a source, it follows
  // canRecord.
  EXPECT_FALSE(h.calls.canToggleRecording());
  OtherSource other;
  other.available = false;
  h.calls.setOtherCallSource(other.hooks());
  EXPECT_FALSE(h.calls.canToggleRecording());
  other.available = true;
  EXPECT_TRUE(h.calls.canToggleRecording());
  h.calls.setOtherCallSource({});
}

} // namespace
