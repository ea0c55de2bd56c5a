/*
 * Pins down how the link parses lines from the client: splitting into words, rejoining tails,
 * reading numbers and call ids, and what each keyword changes on the link, which commands it sends
 * and which events it posts. Each test builds its own LinkHarness and feeds text through h.line.
 * It then compares state getters, and the harness's ordered timeline of commands and events, with
 * the expected values. CallLineTest sets manual record mode so call lines send no capture
 * commands, except where a test switches the mode back.
 */
#include "skype/SkypeObject.h"

#include "support/LinkHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// These are the 32-bit bounds that readNumber clamps to and that readCallId allows at most.
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();

TEST(ParserWordsTest, SplitsAtEverySingleBlankOnly) {
  using Words = std::vector<std::string>;
  // An empty line still gives one empty word, never an empty vector.
  EXPECT_EQ(SkypeObject::splitWords(""), Words{""});
  EXPECT_EQ(SkypeObject::splitWords("A"), Words{"A"});
  // Each single blank is a separator, so two blanks yield an empty word between them and outer
  // blanks yield empty words at the ends; tabs do not separate.
  EXPECT_EQ(SkypeObject::splitWords("A  B"), (Words{"A", "", "B"}));
  EXPECT_EQ(SkypeObject::splitWords(" A "), (Words{"", "A", ""}));
  EXPECT_EQ(SkypeObject::splitWords("A\tB C"), (Words{"A\tB", "C"}));
}

TEST(ParserWordsTest, JoinKeepsInnerBlanksAndTrimsOuterWhiteSpace) {
  const auto words = SkypeObject::splitWords("USER alice FULLNAME  Alice  \tLiddell\t ");
  // Words from index 3 are "", "Alice", "", "\tLiddell\t" and "", so joining them with single
  // blanks restores the inner double blank; trimming then removes the outer blank and tabs.
  EXPECT_EQ(SkypeObject::joinFrom(words, 3), "Alice  \tLiddell");
  // An index past the end gives an empty string rather than failing.
  EXPECT_EQ(SkypeObject::joinFrom(words, 99), "");
  // Here the words from index 2 are two empty ones; rejoined they form a single blank, which
  // trimming removes.
  EXPECT_EQ(SkypeObject::joinFrom(SkypeObject::splitWords("A B  "), 2), "");
}

TEST(ParserWordsTest, ReadsNumbersLikeTheClientsOwnReader) {
  // Leading white space and a sign are skipped, digits are read up to the first non-digit, no
  // digits give 0, and results are clamped to int32, so 2147483648 becomes 2147483647 and 1e5
  // reads only the 1.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"42", 42},
      {"  \t42", 42},
      {"+7", 7},
      {"-3x", -3},
      {"12abc34", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"2147483647", kIntMax},
      {"2147483648", kIntMax},
      {"-2147483648", kIntMin},
      {"-2147483649", kIntMin},
      {"99999999999999999999999999999999", kIntMax},
      {"-99999999999999999999999999999999", kIntMin},
      {"\xef\xbc\x91\xef\xbc\x92", 0}, // full-width digits are not digits
      {"1e5", 1},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(SkypeObject::readNumber(text), value) << '"' << text << '"';
}

TEST(ParserTest, LinesOfFewerThanTwoWordsAndUnknownKeywordsChangeNothing) {
  LinkHarness h;
  // One-word lines, keywords the parser does not handle, and plural or command-shaped lines must
  // neither send, post nor set anything.
  for (const char* text :
       {"", "CURRENTUSERHANDLE", "SKYPEVERSION", "OK", "ERROR 68 not granted", "PROTOCOL 8",
        "GET CALL 5 STATUS", "CALLS 5 STATUS RINGING", "ALTER CALL 5  SET_OUTPUT file=\"\""})
    h.line(text);
  EXPECT_THAT(h.timeline(), IsEmpty());
  EXPECT_EQ(h.link->skypeVersion(), "");
  EXPECT_EQ(h.link->userHandle(), "");
  EXPECT_TRUE(h.calls.callList().empty());
}

TEST(ParserTest, VersionTakesOneWordAndFirstWordIsCaseInsensitive) {
  LinkHarness h;
  // The first word matches regardless of case, but only the second word is kept, so "8.1 beta"
  // stores "8.1".
  h.line("skypeVersion 8.1 beta");
  EXPECT_EQ(h.link->skypeVersion(), "8.1");
  EXPECT_THAT(h.timeline(), ElementsAre("event notify_SKYPEVERSION"));
}

TEST(ParserTest, ConnectionStatusWords) {
  LinkHarness h;
  // All cases share one harness and run in order, and each expected value is checked right after
  // its line; none of them posts an event or sends a command.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"CONNSTATUS ONLINE", 3},   {"CONNSTATUS PAUSING", 2}, {"CONNSTATUS CONNECTING", 1},
      {"CONNSTATUS UNKNOWN", -1}, {"CONNSTATUS OFFLINE", 0}, {"connstatus ONLINE", 3},
      {"CONNSTATUS online", 3},   {"CONNSTATUS AWAY", 3},    {"CONNSTATUS  ONLINE", 3}};
  for (const auto& [text, status] : cases) {
    h.line(text);
    EXPECT_EQ(h.link->skypeStatus(), status) << text;
  }
  EXPECT_THAT(h.timeline(), IsEmpty());
}

TEST(ParserTest, CurrentUserHandlePostsThenAsksWithTheNewHandle) {
  LinkHarness h;
  h.line("CURRENTUSERHANDLE alice extra");
  EXPECT_EQ(h.link->userHandle(), "alice");
  // Only the second word becomes the handle; the event comes first, then both user queries use the
  // new handle.
  EXPECT_THAT(h.timeline(), ElementsAre("event notify_SKYPEHANDLE", "command GET USER alice FULLNAME",
                                        "command GET USER alice STATUS"));
}

TEST(ParserTest, UserStatusWordsCommandsAndEvent) {
  // Each case gets a fresh harness with the handle set and the timeline cleared, so only the
  // USERSTATUS line's output is compared: three queries, then the event carrying the new status.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"DND", 4},       {"DONTOTDISTURB", 4}, {"SKYPEME", 7},      {"UNKNOWN", -1},
      {"INVISIBLE", 5}, {"LOGGEDOUT", 6},     {"NOTAVAILABLE", 3}, {"ONLINE", 1}};
  for (const auto& [word, status] : cases) {
    LinkHarness h;
    h.line("CURRENTUSERHANDLE alice");
    h.clearTimeline();
    h.line(std::string("USERSTATUS ") + word);
    EXPECT_EQ(h.link->userStatus(), status) << word;
    EXPECT_THAT(h.timeline(), ElementsAre("command GET USER alice FULLNAME", "command GET USER alice STATUS",
                                          "command GET PROFILE WALLPAPER",
                                          "event notify_USERSTATUS status=" + std::to_string(status)))
        << word;
  }
}

TEST(ParserTest, UnlistedUserStatusKeepsTheOldValueButStillAsksAndPosts) {
  LinkHarness h;
  // AWAY sets status 2 here, and the following lines then keep that value.
  h.line("USERSTATUS AWAY");
  h.clearTimeline();
  for (const char* text : {"USERSTATUS BUSY", "USERSTATUS dnd", "USERSTATUS "}) {
    h.line(text);
    EXPECT_EQ(h.link->userStatus(), 2) << text;
  }
  // Three lines with three queries each: every status line still sends the FULLNAME, STATUS and
  // WALLPAPER queries.
  EXPECT_EQ(h.api.commands().size(), 9u);
  EXPECT_THAT(h.events(), ElementsAre("notify_USERSTATUS status=2", "notify_USERSTATUS status=2",
                                      "notify_USERSTATUS status=2"));
}

TEST(ParserTest, UserLinesAboutTheSignedInUserOnly) {
  LinkHarness h;
  h.line("CURRENTUSERHANDLE alice");
  h.clearTimeline();

  // The value is rejoined from the fourth word on, so the double blank inside survives and the
  // outer blank is trimmed.
  h.line("USER alice FULLNAME  Alice  Liddell ");
  EXPECT_EQ(h.link->userFullName(), "Alice  Liddell");
  h.line("USER alice MOOD_TEXT down the rabbit hole");
  EXPECT_EQ(h.link->userMood(), "down the rabbit hole");
  EXPECT_THAT(h.events(), ElementsAre("notify_USERFULLNAME", "notify_USERMOODTEXT"));

  h.clearTimeline();
  // Ignored: another user's handle, a handle that differs in case, a lowercase property, a
  // property this branch does not store, and a line without a property.
  for (const char* ignored : {"USER bob FULLNAME Bob", "USER Alice FULLNAME Other", "USER alice fullname x",
                              "USER alice STATUS ONLINE", "USER alice"})
    h.line(ignored);
  EXPECT_THAT(h.timeline(), IsEmpty());
  EXPECT_EQ(h.link->userFullName(), "Alice  Liddell");

  // A property with no value clears the stored name and still posts.
  h.line("USER alice FULLNAME");
  EXPECT_EQ(h.link->userFullName(), "");
  EXPECT_THAT(h.events(), ElementsAre("notify_USERFULLNAME"));
}

TEST(ParserTest, ProfileFullName) {
  LinkHarness h;
  // The value starts at the third word here, since PROFILE lines carry no handle.
  h.line("PROFILE FULLNAME  Queen  of Hearts\t");
  EXPECT_EQ(h.link->userFullName(), "Queen  of Hearts");
  // Other PROFILE properties leave the name unchanged and post nothing.
  h.line("PROFILE WALLPAPER x.png");
  EXPECT_EQ(h.link->userFullName(), "Queen  of Hearts");
  h.line("PROFILE FULLNAME");
  EXPECT_EQ(h.link->userFullName(), "");
  EXPECT_THAT(h.events(), ElementsAre("notify_USERFULLNAME", "notify_USERFULLNAME"));
}

class CallLineTest : public ::testing::Test {
protected:
  void SetUp() override { h.config->setRecordMode(std::int64_t{1}); } // manual: no capture commands here
  LinkHarness h;
};

TEST_F(CallLineTest, NewCallIsRegisteredAtMinusOneThenGetsItsStatus) {
  // An unknown id is registered first with status -1 and announced; then RINGING is mapped to 4
  // and announced again.
  h.line("CALL 12 STATUS RINGING");
  ASSERT_NE(h.call(12), nullptr);
  EXPECT_EQ(h.call(12)->callStatus(), 4);
  EXPECT_THAT(h.events(),
              ElementsAre("notify_CALLSTATUSCHANGED status=-1", "notify_CALLSTATUSCHANGED status=4"));

  h.clearTimeline();
  // The keyword matches regardless of case, and a known id reuses the registered call, so the list
  // keeps one entry.
  h.line("call 12 STATUS INPROGRESS");
  EXPECT_EQ(h.call(12)->callStatus(), 5);
  EXPECT_EQ(h.calls.callList().size(), 1u);
  EXPECT_THAT(h.events(), ElementsAre("notify_CALLSTATUSCHANGED status=5"));
}

TEST_F(CallLineTest, MalformedCallLinesAreIgnored) {
  // A call line needs STATUS in exact uppercase followed by a value; a missing value, another
  // property, or a doubled blank that shifts the words leaves everything untouched.
  for (const char* text : {"CALL 12 STATUS", "CALL 12 status RINGING", "CALL 12 Status RINGING",
                           "CALL 12 TYPE INCOMING_P2P", "CALL 12  STATUS RINGING"})
    h.line(text);
  EXPECT_TRUE(h.calls.callList().empty());
  EXPECT_THAT(h.timeline(), IsEmpty());
}

TEST_F(CallLineTest, UnlistedStatusWordStillRegistersTheCall) {
  // The status word is matched case-sensitively, so an unmatched word leaves the new call at -1,
  // which was already posted on registration.
  h.line("CALL 9 STATUS ringing");
  ASSERT_NE(h.call(9), nullptr);
  EXPECT_EQ(h.call(9)->callStatus(), -1);
  EXPECT_THAT(h.events(), ElementsAre("notify_CALLSTATUSCHANGED status=-1"));
}

TEST(ParserWordsTest, CallIdsAreDecimalsTheClientCanHave) {
  // Only plain decimal text in 1..2147483647 is an id: no sign, leading zero, blank or trailing
  // character is allowed. Unlike readNumber, nothing is clamped, so out-of-range text gives
  // nothing.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1", 1},
      {"42", 42},
      {"2147483647", kIntMax},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"007", std::nullopt},
      {"2147483648", std::nullopt},
      {"4294967296", std::nullopt},
      {"18446744073709551611", std::nullopt},
      {"99999999999999999999999999999999", std::nullopt},
      {"77x", std::nullopt},
      {"1e5", std::nullopt},
      {" 7", std::nullopt},
      {"7\t", std::nullopt},
      {"abc", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},
  };
  for (const auto& [text, id] : cases)
    EXPECT_EQ(SkypeObject::readCallId(text), id) << '"' << text << '"';
}

TEST_F(CallLineTest, LinesAboutCallIdsTheClientCannotHaveAreIgnored) {
  // Record mode 0 makes a line that reaches a valid call send capture commands, yet the timeline
  // must still stay empty.
  h.config->setRecordMode(std::int64_t{0});
  for (const char* id : {"", "0", "-5", "2147483648", "4294967296", "77x", "abc"}) {
    for (const char* rest : {" STATUS INPROGRESS", " DURATION 5", " PARTNER_HANDLE bob", " STATUS FINISHED"})
      h.line(std::string("CALL ") + id + rest);
  }
  EXPECT_TRUE(h.calls.callList().empty());
  EXPECT_THAT(h.timeline(), IsEmpty());

  // The largest id is a call of its own, and its neighbour above it does not reach it.
  h.line("CALL 2147483647 STATUS INPROGRESS");
  // 2147483648 is not clamped to the largest id, so this duration must not land on call
  // 2147483647.
  h.line("CALL 2147483648 DURATION 9");
  ASSERT_NE(h.call(2147483647u), nullptr);
  EXPECT_EQ(h.call(2147483647u)->callDuration(), 0);
  // Under record mode 0, the in-progress call was told to capture the mic into the temp path under
  // its stamp.
  EXPECT_THAT(h.api.commands(), ::testing::Contains("ALTER CALL 2147483647 SET_CAPTURE_MIC file=\"" +
                                                    h.config->getRecordTempPath() +
                                                    h.call(2147483647u)->stamp() + "_me.wav\""));
}

TEST_F(CallLineTest, DurationGoesToAKnownCallAndIsAlwaysPosted) {
  // A duration for an unknown call is posted but registers nothing.
  h.line("CALL 31 DURATION 65");
  EXPECT_TRUE(h.calls.callList().empty());
  h.line("CALL 31 STATUS INPROGRESS");
  // Durations go through readNumber, so overflow clamps to the int32 maximum and text without
  // digits gives 0.
  h.line("CALL 31 DURATION 99999999999");
  EXPECT_EQ(h.call(31)->callDuration(), kIntMax);
  h.line("CALL 31 DURATION x");
  EXPECT_EQ(h.call(31)->callDuration(), 0);
  const auto events = h.events();
  EXPECT_EQ(events.front(), "notify_CALLDURATION callduration=65 callid=31");
  EXPECT_EQ(events.back(), "notify_CALLDURATION callduration=0 callid=31");
  // Five events in total: the first duration, then -1 and 5 from registering call 31 with
  // INPROGRESS, then the two later durations.
  EXPECT_EQ(events.size(), 5u);
}

TEST_F(CallLineTest, OtherCallsStayAtMinusOneWhileOneIsRecorded) {
  h.line("CALL 5 STATUS INPROGRESS");
  // startRecord is called on the call itself, to put it in the recording state the parser checks.
  h.call(5)->startRecord();
  ASSERT_TRUE(h.call(5)->isRecording());
  h.clearTimeline();

  h.line("CALL 6 STATUS RINGING");
  h.line("CALL 6 STATUS INPROGRESS");
  ASSERT_NE(h.call(6), nullptr);
  // Call 6 is registered and announced at -1, but neither RINGING nor INPROGRESS is applied while
  // call 5 records.
  EXPECT_EQ(h.call(6)->callStatus(), -1);
  EXPECT_THAT(h.events(), ElementsAre("notify_CALLSTATUSCHANGED status=-1"));

  h.line("CALL 5 STATUS ONHOLD"); // the recorded call itself still follows its status
  EXPECT_EQ(h.call(5)->callStatus(), 6);
}

TEST_F(CallLineTest, PartnerHandleAnswersReachTheirCall) {
  h.line("CALL 5 STATUS RINGING");
  h.line("CALL 6 STATUS RINGING");
  h.line("CALL 5 PARTNER_HANDLE bob.smith");
  // Both the underscore property and the two-word PARTNER HANDLE form set the handle; in the
  // two-word form the value is the fifth word.
  h.line("CALL 6 PARTNER HANDLE carol");
  h.line("CALL 7 PARTNER_HANDLE dave"); // unknown call: not registered
  EXPECT_EQ(h.call(5)->partnerHandle(), "bob.smith");
  EXPECT_EQ(h.call(6)->partnerHandle(), "carol");
  EXPECT_EQ(h.call(7), nullptr);
  // Without a value the stored handle stays, unlike FULLNAME lines, which clear it.
  h.line("CALL 6 PARTNER HANDLE");
  EXPECT_EQ(h.call(6)->partnerHandle(), "carol");
}

} // namespace
