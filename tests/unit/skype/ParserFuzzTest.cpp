/*
 * Feeds twenty thousand generated lines, ranging from well-formed call lines to random bytes, into
 * an attached link harness and checks that the parser keeps its own rules throughout. LineMaker
 * draws every choice from one seeded Mersenne Twister, so a run repeats exactly with the same
 * seed. After each line the test counts the calls that are recording. At the end it checks the
 * attach state and each registered call's id, status and liveness, then checks that every saved
 * recording has a unique stamp and the expected file paths.
 */
#include "recording/SkypeCallObject.h"
#include "skype/SkypeObject.h"
#include "support/LinkHarness.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

namespace {

// Builds lines from the client's vocabulary mixed with junk: wrong cases, empty words, huge and
// signed numbers, very long words and bytes that are not UTF-8.
class LineMaker {
public:
  explicit LineMaker(std::uint32_t seed) : m_random(seed) {}

  std::string line() {
    // Ten-way choice: 0 gives random bytes, 1 gives one byte repeated up to 5000 times, 2 to 4
    // give a call line, and the rest give a keyword followed by up to six words.
    switch (pick(10)) {
    case 0:
      return junk(pick(64));
    case 1:
      // The +1 keeps the length at least one, and the repeated byte may be NUL or any high byte.
      return std::string(pick(5000) + 1, static_cast<char>(pick(256)));
    case 2:
    case 3:
    case 4: // a call line, often well formed, so the registry and recordings are reached
      // Two times in three the id is 0 to 5, so the same few calls are hit again and again and
      // pass through several statuses.
      return word(kCallKeywords) + " " + (pick(3) == 0 ? number() : std::to_string(pick(6))) + " " +
             word(kCallProperties) + " " + anyWord();
    default:
      break;
    }
    std::string text = word(kKeywords);
    const std::size_t count = pick(7);
    for (std::size_t i = 0; i < count; ++i) {
      // One separator in eight is a doubled blank, which word splitting turns into an empty word.
      text += pick(8) == 0 ? "  " : " ";
      text += anyWord();
    }
    return text;
  }

private:
  // Mixed casing and an empty entry exercise keyword matching, alongside keywords the parser does
  // not handle.
  static constexpr const char* kKeywords[] = {
      "CALL",         "call", "USER", "USERSTATUS", "CONNSTATUS", "PROFILE", "CURRENTUSERHANDLE",
      "SKYPEVERSION", "Call", "",     "OK",         "ERROR"};
  static constexpr const char* kCallKeywords[] = {"CALL", "call", "cAlL", "CALL "};
  // STATUS appears three times to weight the draw toward status lines, since those are the lines
  // that register calls.
  static constexpr const char* kCallProperties[] = {"STATUS",         "STATUS",         "STATUS", "DURATION",
                                                    "PARTNER_HANDLE", "PARTNER HANDLE", "status", ""};
  static constexpr const char* kWords[] = {"STATUS",     "DURATION", "PARTNER_HANDLE",
                                           "PARTNER",    "HANDLE",   "FULLNAME",
                                           "MOOD_TEXT",  "RINGING",  "INPROGRESS",
                                           "FINISHED",   "ONHOLD",   "LOCALHOLD",
                                           "REMOTEHOLD", "MISSED",   "REFUSED",
                                           "ROUTING",    "ONLINE",   "DND",
                                           "alice",      "bob",      "status",
                                           "UNKNOWN",    "",         "\t",
                                           "1",          "2",        "3"};

  // Uniform in [0, n-1]; n must be at least 1, because n - 1 wraps around for zero, and every
  // caller passes a nonzero constant.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }

  template <std::size_t N> std::string word(const char* const (&list)[N]) { return list[pick(N)]; }

  std::string number() {
    switch (pick(6)) {
    case 0:
      // Case 0 overflows int64 by appending digits to its maximum, case 1 gives large negatives,
      // case 2 has a leading blank and plus sign, and case 3 has trailing junk.
      return std::to_string(std::numeric_limits<std::int64_t>::max()) + "999999999999";
    case 1:
      return "-" + std::to_string(pick(1u << 30)) + "0000000000";
    case 2:
      return " +" + std::to_string(pick(100));
    case 3:
      return std::to_string(pick(4)) + "x";
    default:
      return std::to_string(pick(6));
    }
  }

  std::string junk(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
      text += static_cast<char>(pick(256)); // includes NUL, 0x80-0xFF and lone UTF-8 lead bytes
    return text;
  }

  std::string anyWord() {
    switch (pick(5)) {
    case 0:
      return number();
    case 1:
      return junk(pick(12));
    case 2:
      // Within this branch, one draw in fifty yields a 100000-character word to stress very long
      // lines.
      return pick(50) == 0 ? std::string(100000, 'W') : word(kWords);
    default:
      return word(kWords);
    }
  }

  std::mt19937 m_random;
};

TEST(ParserFuzzTest, RandomAndMalformedLinesKeepTheLinkConsistent) {
  LinkHarness h;
  h.api.attach(1);
  h.line("CURRENTUSERHANDLE alice");
  LineMaker maker(20140305);
  for (int i = 0; i < 20000; ++i) {
    h.line(maker.line());
    // While a call is recorded the parser applies no other call's status, so one at a time.
    std::size_t recording = 0;
    for (const auto& call : h.calls.callList())
      recording += call->isRecording() ? 1 : 0;
    ASSERT_LE(recording, 1u) << "after line " << i;
    h.now += 0.37;
  }
  EXPECT_EQ(h.link->attachedSkype(), AttachStatus::Attached); // lines never touch the attach state
  for (const auto& call : h.calls.callList()) {
    // Ids must lie in 1..INT32_MAX, the range readCallId accepts, so no out-of-range text may ever
    // have registered a call.
    const auto id = static_cast<std::int64_t>(call->callid());
    EXPECT_TRUE(id >= 1 && id <= std::numeric_limits<std::int32_t>::max());
    EXPECT_GE(call->callStatus(), -1);
    EXPECT_LE(call->callStatus(), SkypeCallObject::kLastStatus);
    // A finished call must have been removed from the registry, not left behind.
    EXPECT_FALSE(call->isDone()) << "call " << id << " is over but still registered";
  }
  std::set<std::string> stamps;
  for (const auto& save : h.saves()) {
    // set::insert returns false in .second for a duplicate, which flags a reused stamp.
    EXPECT_TRUE(stamps.insert(save.stamp).second) << "stamp used twice: " << save.stamp;
    // Each saved recording must read the mic capture from the temp path and write to the record
    // path, both under the same stamp.
    EXPECT_EQ(save.infilename, h.config->getRecordTempPath() + save.stamp + "_me.wav");
    EXPECT_EQ(save.outputfilename, h.config->getRecordPath() + save.stamp + ".wav");
  }
  // The mix must reach the deep paths too: registered calls and finished recordings.
  EXPECT_GT(h.calls.callList().size(), 0u);
  EXPECT_GT(h.saves().size(), 0u) << h.calls.callList().size() << " calls";
}

} // namespace
