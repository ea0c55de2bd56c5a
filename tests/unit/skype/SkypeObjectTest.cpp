/*
 * Tests the link's lifecycle against a fake client API: delegate registration and release, attach
 * responses, availability changes, exact command texts, connection calls and queries, a scripted
 * attach handshake, and the process-wide shared instance. Most tests use a LinkHarness, which owns
 * a private link over its own fake API and records commands and events into one timeline. Only the
 * last test sets a shared fake API and system info, and it creates the process link from eight
 * threads at once.
 */
#include "skype/SkypeObject.h"

#include "config/ConfigObject.h"
#include "support/FakeSkypeAPI.h"
#include "support/FixedSystemInfo.h"
#include "support/LinkHarness.h"
#include "support/TempDir.h"
#include "util/Platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

TEST(SkypeObjectTest, StartsDetachedWithEmptyStateAndRegistersAsDelegate) {
  LinkHarness h;
  // Constructing the link registers it with the API as delegate.
  EXPECT_EQ(h.api.delegate(), h.link.get());
  EXPECT_EQ(h.link->attachedSkype(), AttachStatus::NotAttached);
  EXPECT_EQ(h.link->skypeStatus(), 0);
  EXPECT_EQ(h.link->userStatus(), 0);
  EXPECT_EQ(h.link->userHandle(), "");
  EXPECT_EQ(h.link->clientApplicationName(), "Orvane Recorder for Mac");
  // A private link announces nothing; only the process's link does.
  EXPECT_THAT(h.api.journal(), IsEmpty());
}

TEST(SkypeObjectTest, DestroyedLinkIsNoLongerTheDelegate) {
  LinkHarness h;
  h.link.reset();
  EXPECT_EQ(h.api.delegate(), nullptr);
  // After reset the API holds no delegate, so the delivered line goes nowhere.
  h.api.deliver("CURRENTUSERHANDLE alice"); // must not reach freed memory
}

// One attach response: the raw code from the client, the payload it must become, and whether
// attaching sends the profile name query.
struct AttachCase {
  std::uint32_t code;
  std::int32_t attached;
  bool asksFullName;
};

class AttachResponseTest : public ::testing::TestWithParam<AttachCase> {};

TEST_P(AttachResponseTest, SetsStateSendsCommandThenPostsOneEvent) {
  const AttachCase c = GetParam();
  LinkHarness h;
  h.api.attach(c.code);
  EXPECT_EQ(attachStatusPayload(h.link->attachedSkype()), c.attached);
  std::vector<std::string> expected;
  if (c.asksFullName)
    expected.push_back("command GET PROFILE FULLNAME");
  expected.push_back("event notify_AttachSkypeStatus attachstatus=" + std::to_string(c.attached));
  EXPECT_EQ(h.timeline(), expected);
}

// Only code 1 attaches and sends GET PROFILE FULLNAME, 0 leaves the link detached, and every other
// listed code (2, 7 and the 32-bit maximum) maps to refused, payload 2.
INSTANTIATE_TEST_SUITE_P(Codes, AttachResponseTest,
                         ::testing::Values(AttachCase{1, 1, true}, AttachCase{0, 0, false},
                                           AttachCase{7, 2, false}, AttachCase{2, 2, false},
                                           AttachCase{0xFFFFFFFFu, 2, false}));

TEST(SkypeObjectTest, BecomingAvailableWhileAttachedResetsAndAttachesAgain) {
  LinkHarness h;
  h.api.attach(1);
  h.line("CURRENTUSERHANDLE alice");
  h.line("USERSTATUS AWAY");
  h.clearTimeline();

  // After becoming available, the link shows client status 3, drops to not attached, posts attach
  // status 0 and connects once to attach again; the handle set earlier is kept.
  h.api.becomeAvailable();
  EXPECT_EQ(h.link->attachedSkype(), AttachStatus::NotAttached);
  EXPECT_EQ(h.link->skypeStatus(), 3);
  EXPECT_EQ(h.api.connectCount(), 1);
  EXPECT_THAT(h.api.journal(), ElementsAre("connect"));
  EXPECT_THAT(h.events(), ElementsAre("notify_AttachSkypeStatus attachstatus=0"));
  EXPECT_EQ(h.link->userHandle(), "alice");
}

TEST(SkypeObjectTest, BecomingUnavailableDetachesAndKeepsTheUser) {
  LinkHarness h;
  h.api.attach(1);
  h.line("CONNSTATUS ONLINE");
  h.line("CURRENTUSERHANDLE alice");
  h.line("USERSTATUS DND");
  h.line("PROFILE FULLNAME Alice Liddell");
  h.clearTimeline();

  // Becoming unavailable sets status 0 and detaches without calling connect, while the handle,
  // user status and full name all stay.
  h.api.becomeUnavailable();
  EXPECT_EQ(h.link->attachedSkype(), AttachStatus::NotAttached);
  EXPECT_EQ(h.link->skypeStatus(), 0);
  EXPECT_THAT(h.api.journal(), IsEmpty());
  EXPECT_THAT(h.events(), ElementsAre("notify_AttachSkypeStatus attachstatus=0"));
  EXPECT_EQ(h.link->userHandle(), "alice");
  EXPECT_EQ(h.link->userStatus(), 4);
  EXPECT_EQ(h.link->userFullName(), "Alice Liddell");
}

TEST(SkypeObjectTest, CommandTextsAreExact) {
  LinkHarness h;
  h.link->cmd_getUserStatus(); // no handle yet: two adjacent blanks
  h.link->cmd_getUserFullName();
  h.line("CURRENTUSERHANDLE bob.smith");
  h.api.clear();
  h.link->cmd_getUserFullName();
  h.link->cmd_getUserStatus();
  h.link->cmd_getWallpaper();
  // cmd_getUserFullName2 asks for the profile's name rather than the user's.
  h.link->cmd_getUserFullName2();
  h.link->cmd_getUserMoodText();
  // The partner-id query uses the blank-separated property with a trailing blank, while the handle
  // query uses the underscore form.
  h.link->cmd_getCallPartnerid(42);
  h.link->cmd_getCallPartnerHandle(42);
  // Raw commands are sent unchanged, including outer and doubled blanks.
  h.link->sendSkypeCommand(" raw  text ");
  EXPECT_THAT(h.api.commands(),
              ElementsAre("GET USER bob.smith FULLNAME", "GET USER bob.smith STATUS", "GET PROFILE WALLPAPER",
                          "GET PROFILE FULLNAME", "GET USER bob.smith MOOD_TEXT",
                          "GET CALL 42 PARTNER HANDLE ", "GET CALL 42 PARTNER_HANDLE", " raw  text "));
}

TEST(SkypeObjectTest, CommandsWithoutHandleKeepBothBlanks) {
  LinkHarness h;
  h.link->cmd_getUserStatus();
  h.link->cmd_getUserFullName();
  EXPECT_THAT(h.api.commands(), ElementsAre("GET USER  STATUS", "GET USER  FULLNAME"));
}

TEST(SkypeObjectTest, ConnectDisconnectAndQueriesGoToTheAPI) {
  LinkHarness h;
  h.link->connect();
  h.link->disconnect();
  EXPECT_THAT(h.api.journal(), ElementsAre("connect", "disconnect"));
  // skypeIsRunning and skypeIsValid forward the fake's running and available flags independently
  // of each other.
  h.api.running = false;
  h.api.available = true;
  EXPECT_FALSE(h.link->skypeIsRunning());
  EXPECT_TRUE(h.link->skypeIsValid());
  h.api.running = true;
  h.api.available = false;
  EXPECT_TRUE(h.link->skypeIsRunning());
  EXPECT_FALSE(h.link->skypeIsValid());
}

TEST(SkypeObjectTest, ScriptedAttachHandshakeFillsTheUser) {
  LinkHarness h;
  // The fake answers connect with attach code 1 and answers the two queries with scripted lines.
  h.api.attachResponseOnConnect = 1;
  h.api.addReply("GET PROFILE FULLNAME", {"PROFILE FULLNAME Alice Liddell"});
  h.api.addReply("GET USER alice STATUS", {"USER alice STATUS ONLINE"});
  h.link->connect();
  h.api.queue("CURRENTUSERHANDLE alice");
  h.api.queue("USERSTATUS ONLINE");
  // The attach, both queued lines and the scripted replies must all be delivered before the
  // handle, name and status are filled.
  EXPECT_GE(h.api.pump(), 4u);
  EXPECT_EQ(h.link->attachedSkype(), AttachStatus::Attached);
  EXPECT_EQ(h.link->userHandle(), "alice");
  EXPECT_EQ(h.link->userFullName(), "Alice Liddell");
  EXPECT_EQ(h.link->userStatus(), 1);
}

// The only test in this program that touches the process's link.
TEST(SkypeObjectTest, ProcessLinkIsCreatedOnceAndAnnouncesOnce) {
  // These are static so they outlive the test, since the process link created here keeps the API
  // as its delegate.
  static TempDir documents;
  static FixedSystemInfo info;
  info.documents = documents.path();
  Platform::setSystemInfo(&info);
  static FakeSkypeAPI api;
  SkypeObject::setSharedAPI(&api);

  std::vector<SkypeObject*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Eight threads race on the first call to SkypeManager, and all must get the same instance.
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &SkypeObject::SkypeManager(); });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(std::set<SkypeObject*>(seen.begin(), seen.end()).size(), 1u);
  // Despite the race, creation announces the availability and attach requests exactly once.
  EXPECT_THAT(api.journal(), ElementsAre("announce SKSkypeAPIAvailabilityRequest",
                                         "announce SKSkypeAPIAttachRequest Orvane Recorder for Mac"));
  EXPECT_EQ(api.delegate(), seen[0]);

  // A later call returns the same link and announces nothing more.
  EXPECT_EQ(&SkypeObject::SkypeManager(), seen[0]);
  EXPECT_EQ(api.journal().size(), 2u);
  Platform::setSystemInfo(nullptr);
}

} // namespace
