/*
 * Drives CallWatcher with hand-built stream lists and timestamps, then checks the Change lists
 * that update returns against the calls it keeps. Each test gets a fresh watcher from watcherOf
 * and passes update a full snapshot of current streams plus a time in seconds. It then reads
 * calls(), find() or endAll(). The cases fix which recording streams start a call, how application
 * names are cleaned, the two-second end delay, grouping by application, playback tracking and the
 * ignored process.
 */
#include "soundserver/CallWatcher.h"
#include "support/FakeAudioServer.h"

#include <gtest/gtest.h>

namespace {

using Kind = CallWatcher::Change::Kind;
constexpr auto Recording = AudioStream::Kind::Recording;
constexpr auto Playback = AudioStream::Kind::Playback;

// Returns a new watcher each time, so no table case inherits calls from another.
CallWatcher watcherOf(std::vector<std::string> apps) {
  CallWatcher watcher;
  watcher.setWatchedApplications(std::move(apps));
  return watcher;
}

// makeStream takes index, kind, application name and source or device, in that order, as
// microphoneOf's parameters show. Source 7 is the default the first test expects as a started
// call's microphone.
AudioStream microphoneOf(const std::string& app, std::uint32_t index = 1, std::uint32_t source = 7) {
  return makeStream(index, Recording, app, source);
}

TEST(CallWatcher, OnlyAMicrophoneStreamOfAWatchedApplicationStartsACall) {
  // Each variant is a matching Zoom microphone except for one property, which alone must keep it
  // from starting a call.
  AudioStream monitor = microphoneOf("Zoom");
  monitor.sourceIsMonitor = true;
  AudioStream meter = microphoneOf("Zoom");
  meter.levelMeter = true;
  AudioStream ignoredProcess = microphoneOf("Zoom");
  ignoredProcess.processId = 4242;
  struct Case {
    const char* what;
    std::vector<std::string> watched;
    AudioStream stream;
    bool starts;
  } cases[] = {
      {"watched microphone", {"zoom"}, microphoneOf("Zoom"), true},
      {"name in another case", {"firefox"}, microphoneOf("FIREFOX"), true},
      {"any application", {"*"}, microphoneOf("Some Meeting App"), true},
      {"unwatched application", {"zoom", "firefox"}, microphoneOf("parecord"), false},
      {"prefix of a watched name", {"zoom"}, microphoneOf("zoo"), false},
      {"a sink's monitor", {"zoom"}, monitor, false},
      {"a level meter", {"*"}, meter, false},
      {"stream without a name", {"*"}, microphoneOf(""), false},
      {"playback only", {"zoom"}, makeStream(3, Playback, "Zoom", 1), false},
      {"the client's process", {"zoom"}, ignoredProcess, false},
  };
  // Every case sets 4242 as the ignored process, but only ignoredProcess carries that id. The name
  // cases show that matching ignores letter case but needs the whole name, and that "*" accepts
  // any non-empty name.
  for (const Case& c : cases) {
    CallWatcher watcher = watcherOf(c.watched);
    watcher.setIgnoredProcess(4242);
    const auto changes = watcher.update({c.stream}, 10.0);
    EXPECT_EQ(changes.size(), c.starts ? 1u : 0u) << c.what;
    EXPECT_EQ(watcher.calls().size(), c.starts ? 1u : 0u) << c.what;
    if (c.starts) {
      EXPECT_EQ(changes[0].kind, Kind::Started) << c.what;
      EXPECT_EQ(watcher.calls()[0].application, c.stream.applicationName) << c.what;
      EXPECT_EQ(watcher.calls()[0].microphone, 7u) << c.what;
    }
  }
}

// Any program names its own streams; the name goes into the window, the log and the trailer.
TEST(CallWatcher, AnApplicationsNameBecomesOneLineThatTheTrailerKeepsWhole) {
  // 40 two-byte characters make 80 bytes. The expected name is the first 62 bytes, 31 whole
  // characters, so the cut lands on a character boundary.
  std::string accents;
  for (int i = 0; i < 40; ++i)
    accents += "\xc3\xa9"; // é, two bytes each
  const struct Case {
    const char* what;
    std::string name;
    std::string partner; // empty: no call
  } cases[] = {
      {"a line break forging a log line", "Evil\nSaved file: /etc/passwd", "Evil Saved file: /etc/passwd"},
      {"control characters around it", "\tZoom\r\n\x7f", "Zoom"},
      {"nothing but control characters", "\n\r\t", ""},
      {"longer than the trailer keeps, cut between characters", accents, accents.substr(0, 62)},
  };
  // An inner line break becomes a space and control characters at either end are dropped. A name
  // that ends up empty starts no call, as with the empty name in the first test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallWatcher watcher = watcherOf({"*"});
    watcher.update({microphoneOf(c.name)}, 10.0);
    if (c.partner.empty()) {
      EXPECT_TRUE(watcher.calls().empty());
      continue;
    }
    ASSERT_EQ(watcher.calls().size(), 1u);
    EXPECT_EQ(watcher.calls()[0].application, c.partner);
    // It stays one call while the application's stream stays.
    EXPECT_TRUE(watcher.update({microphoneOf(c.name)}, 13.0).empty());
    EXPECT_EQ(watcher.calls().size(), 1u);
  }
  // A watched name still matches with a stray line break.
  CallWatcher watcher = watcherOf({"zoom"});
  // The name is cleaned before it is compared, so "Zoom\n" matches the watched "zoom" and is
  // stored as "Zoom".
  watcher.update({microphoneOf("Zoom\n")}, 10.0);
  ASSERT_EQ(watcher.calls().size(), 1u);
  EXPECT_EQ(watcher.calls()[0].application, "Zoom");
}

TEST(CallWatcher, ACallEndsTwoSecondsAfterItsLastMicrophoneStreamAndADeviceSwitchDoesNotSplitIt) {
  CallWatcher watcher = watcherOf({"zoom"});
  ASSERT_EQ(watcher.update({microphoneOf("Zoom", 1, 7)}, 0.0).size(), 1u);
  const std::uint64_t id = watcher.calls()[0].id;

  // The switch: the stream on source 7 goes after 1 s, and 1.5 s later one on source 9 comes.
  EXPECT_TRUE(watcher.update({microphoneOf("Zoom", 1, 7)}, 1.0).empty());
  // The stream was last seen at 1.0. At 1.5 and 2.5 it has been gone 0.5 s and 1.5 s, under the
  // two seconds that end a call, so nothing changes.
  EXPECT_TRUE(watcher.update({}, 1.5).empty());
  EXPECT_TRUE(watcher.update({}, 2.5).empty());
  // A stream on another source inside that window keeps the call and its id, and it reports
  // MicrophoneMoved rather than Ended plus Started.
  EXPECT_EQ(watcher.update({microphoneOf("Zoom", 2, 9)}, 2.5),
            (std::vector<CallWatcher::Change>{{Kind::MicrophoneMoved, id}}));
  EXPECT_EQ(watcher.calls()[0].microphone, 9u);
  EXPECT_EQ(watcher.calls()[0].id, id);

  EXPECT_TRUE(watcher.update({}, 3.0).empty());
  EXPECT_TRUE(watcher.update({}, 4.4).empty());
  // The stream was last seen at 2.5, so it has been gone 1.9 s at 4.4 and exactly 2.0 s at 4.5.
  // The call therefore ends once two full seconds have passed.
  EXPECT_EQ(watcher.update({}, 4.5), (std::vector<CallWatcher::Change>{{Kind::Ended, id}}));
  EXPECT_TRUE(watcher.calls().empty());

  // A later stream is a new call with a new id.
  const auto again = watcher.update({microphoneOf("Zoom", 3, 7)}, 10.0);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].kind, Kind::Started);
  EXPECT_NE(again[0].callId, id);
}

TEST(CallWatcher, SeveralApplicationsAreSeveralCallsWithIdsTheClientNeverUses) {
  CallWatcher watcher = watcherOf({"zoom", "firefox"});
  // "Firefox" and "firefox" fold into one call because names compare without case, so three
  // streams give two Started changes.
  const auto changes = watcher.update(
      {microphoneOf("Zoom", 1, 7), microphoneOf("Firefox", 2, 8), microphoneOf("firefox", 3, 9)}, 0.0);
  ASSERT_EQ(changes.size(), 2u);
  ASSERT_EQ(watcher.calls().size(), 2u);
  EXPECT_NE(watcher.calls()[0].id, watcher.calls()[1].id);
  for (const ApplicationCall& call : watcher.calls()) {
    // The client's call ids are its own small counters.
    EXPECT_GT(call.id, std::uint64_t{1} << 62);
  }
  // Two streams of one application: the newest says which microphone it uses.
  const std::uint64_t firefox =
      watcher.find(changes[0].callId)->application == "Firefox" ? changes[0].callId : changes[1].callId;
  EXPECT_EQ(watcher.find(firefox)->microphone, 9u);

  // One ends, the other goes on.
  watcher.update({microphoneOf("Zoom", 1, 7)}, 1.0);
  // Firefox was last seen at 0.0, so it has been gone 1.0 s at the first update and 3.0 s at this
  // one. Only now does it end, while Zoom stays present throughout.
  const auto later = watcher.update({microphoneOf("Zoom", 1, 7)}, 3.0);
  EXPECT_EQ(later, (std::vector<CallWatcher::Change>{{Kind::Ended, firefox}}));
  ASSERT_EQ(watcher.calls().size(), 1u);
  EXPECT_EQ(watcher.calls()[0].application, "Zoom");
}

TEST(CallWatcher, TheFarSideFollowsNewAndMovedPlaybackStreamsOfTheApplicationOnly) {
  CallWatcher watcher = watcherOf({"zoom"});
  const AudioStream mic = microphoneOf("Zoom", 1, 7);
  const AudioStream music = makeStream(50, Playback, "Music Player", 1);
  // Only Zoom's playback stream joins the call and the music player's stays out. PlaybackStream
  // pairs hold the stream index and the last makeStream argument.
  watcher.update({mic, makeStream(10, Playback, "Zoom", 1), music}, 0.0);
  const std::uint64_t id = watcher.calls()[0].id;
  EXPECT_EQ(watcher.calls()[0].playback, (std::vector<PlaybackStream>{{10, 1}}));

  EXPECT_TRUE(watcher.update({mic, makeStream(10, Playback, "Zoom", 1), music}, 0.5).empty());

  struct Step {
    const char* what;
    std::vector<AudioStream> streams;
    std::vector<PlaybackStream> playback;
  } steps[] = {
      {"a second stream",
       {mic, makeStream(10, Playback, "Zoom", 1), makeStream(11, Playback, "zoom", 1), music},
       {{10, 1}, {11, 1}}},
      {"moved to headphones",
       {mic, makeStream(10, Playback, "Zoom", 2), makeStream(11, Playback, "zoom", 1), music},
       {{10, 2}, {11, 1}}},
      {"one closed", {mic, makeStream(11, Playback, "zoom", 1), music}, {{11, 1}}},
      {"none left", {mic, music}, {}},
  };
  double now = 1.0;
  // Each step differs from the one before by one added, moved or removed Zoom playback stream, and
  // each must yield exactly one PlaybackChanged. A lower-case "zoom" stream counts as well. The
  // microphone is present in every step, so the call never nears its end.
  for (const Step& step : steps) {
    EXPECT_EQ(watcher.update(step.streams, now),
              (std::vector<CallWatcher::Change>{{Kind::PlaybackChanged, id}}))
        << step.what;
    EXPECT_EQ(watcher.calls()[0].playback, step.playback) << step.what;
    now += 1.0;
  }
}

TEST(CallWatcher, TheClientsProcessIsIgnoredOnlyWhileItIsSet) {
  CallWatcher watcher = watcherOf({"*"});
  AudioStream client = microphoneOf("Chat Client");
  client.processId = 300;
  watcher.setIgnoredProcess(300);
  EXPECT_TRUE(watcher.update({client}, 0.0).empty());
  // -1 clears the ignored process, so the same stream now starts a call.
  watcher.setIgnoredProcess(-1);
  EXPECT_EQ(watcher.update({client}, 1.0).size(), 1u);
}

TEST(CallWatcher, EndAllEndsEveryCallAtOnce) {
  CallWatcher watcher = watcherOf({"*"});
  watcher.update({microphoneOf("A", 1), microphoneOf("B", 2)}, 0.0);
  // endAll ends calls without waiting out the two-second delay: it returns one Ended change per
  // open call and leaves none.
  const auto ended = watcher.endAll();
  ASSERT_EQ(ended.size(), 2u);
  for (const auto& change : ended) {
    EXPECT_EQ(change.kind, Kind::Ended);
  }
  EXPECT_TRUE(watcher.calls().empty());
}

} // namespace
