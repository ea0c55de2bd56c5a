#include "recording/CallManager.h"

#include "recording/SkypeCallObject.h"
#include "support/LinkHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using ::testing::ElementsAre;

namespace {

class CallManagerTest : public ::testing::Test {
protected:
  void SetUp() override { h.config->setRecordMode(std::int64_t{1}); }

  std::shared_ptr<SkypeCallObject> add(std::uint64_t id, std::int32_t status) {
    auto call = std::make_shared<SkypeCallObject>(h.environment());
    call->setCallid(id);
    call->setCallStatus(status);
    h.calls.addCallObject(call);
    return call;
  }

  LinkHarness h;
};

TEST_F(CallManagerTest, EmptyRegistryAnswersNothing) {
  EXPECT_EQ(h.calls.getCallObject(0), nullptr);
  EXPECT_EQ(h.calls.getUnfinishedCall(), nullptr);
  EXPECT_EQ(h.calls.getRecordingObject(), nullptr);
  EXPECT_FALSE(h.calls.haveRecording());
  h.calls.removeCallObject(3);
}

TEST_F(CallManagerTest, LookupReturnsTheFirstMatchInListOrder) {
  auto first = add(8, SkypeCallObject::kStatusRinging);
  auto second = add(8, SkypeCallObject::kStatusRinging);
  add(9, SkypeCallObject::kStatusRinging);
  EXPECT_EQ(h.calls.getCallObject(8), first);
  h.calls.removeCallObject(8);
  EXPECT_EQ(h.calls.getCallObject(8), second);
  EXPECT_EQ(h.calls.callList().size(), 2u);
}

TEST_F(CallManagerTest, UnfinishedCallIsTheFirstInProgressOrOnHold) {
  const std::pair<std::int32_t, bool> statuses[] = {
      {-1, true}, {0, true}, {1, true}, {2, true},  {3, true},  {4, true},   {5, false}, {6, false},
      {7, true},  {8, true}, {9, true}, {10, true}, {11, true}, {12, false}, {13, false}};
  for (const auto& [status, finished] : statuses) {
    SkypeCallObject call(h.environment());
    call.setCallStatus(status);
    EXPECT_EQ(call.isFinishedCall(), finished) << status;
  }

  add(1, SkypeCallObject::kStatusRinging);
  EXPECT_EQ(h.calls.getUnfinishedCall(), nullptr);
  auto held = add(2, SkypeCallObject::kStatusRemoteHold);
  add(3, SkypeCallObject::kStatusInProgress);
  EXPECT_EQ(h.calls.getUnfinishedCall(), held);
  held->setCallStatus(SkypeCallObject::kStatusFinished);
  EXPECT_EQ(h.calls.getUnfinishedCall()->callid(), 3u);
  EXPECT_EQ(h.calls.getCallObject(2), held); // until the registry is told the call ended
  h.calls.removeEndedCall(2);
  EXPECT_EQ(h.calls.getCallObject(2), nullptr);
  EXPECT_EQ(h.calls.getUnfinishedCall()->callid(), 3u);
}

TEST_F(CallManagerTest, OnlyEndedCallsThatNothingIsRecordingOrSavingAreDropped) {
  auto ringing = add(1, SkypeCallObject::kStatusRinging);
  auto talking = add(2, SkypeCallObject::kStatusInProgress);
  auto recorded = add(3, SkypeCallObject::kStatusFinished);
  recorded->setIsRecording(true);
  auto ended = add(4, SkypeCallObject::kStatusMissed);
  auto again = add(4, SkypeCallObject::kStatusBusy);
  for (std::uint64_t id = 1; id <= 4; ++id)
    h.calls.removeEndedCall(id);
  EXPECT_THAT(h.calls.callList(), ElementsAre(ringing, talking, recorded));
}

TEST_F(CallManagerTest, RecordingQueriesFollowTheCallsFlag) {
  add(1, SkypeCallObject::kStatusInProgress);
  auto second = add(2, SkypeCallObject::kStatusInProgress);
  EXPECT_FALSE(h.calls.haveRecording());
  second->startRecord();
  EXPECT_TRUE(h.calls.haveRecording());
  EXPECT_EQ(h.calls.getRecordingObject(), second);
  second->stopRecord();
  EXPECT_FALSE(h.calls.haveRecording());
}

TEST_F(CallManagerTest, StampsAreNeverHandedOutTwice) {
  EXPECT_EQ(h.calls.reserveRecordStamp("S", nullptr), "S");
  EXPECT_EQ(h.calls.reserveRecordStamp("S", nullptr), "S-2");
  auto takenOnDisk = [](const std::string& stamp) { return stamp == "S-3" || stamp == "T"; };
  EXPECT_EQ(h.calls.reserveRecordStamp("S", takenOnDisk), "S-4");
  EXPECT_EQ(h.calls.reserveRecordStamp("T", takenOnDisk), "T-2");
  EXPECT_EQ(h.calls.reserveRecordStamp("S", nullptr), "S-3");
}

// Adding on one thread while others scan: the sanitizer builds catch an unguarded list.
TEST_F(CallManagerTest, AddingAndScanningFromSeveralThreads) {
  constexpr int kCalls = 300;
  std::vector<std::shared_ptr<SkypeCallObject>> made;
  for (int i = 0; i < kCalls; ++i) {
    made.push_back(std::make_shared<SkypeCallObject>(h.environment()));
    made.back()->setCallid(static_cast<std::uint64_t>(i));
  }
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  std::thread adder([&] {
    for (auto& call : made)
      h.calls.addCallObject(call);
    done = true;
  });
  std::vector<std::thread> scanners;
  for (int s = 0; s < 2; ++s) {
    scanners.emplace_back([&] {
      while (!done) {
        if (h.calls.getCallObject(kCalls - 1))
          ++found;
        h.calls.haveRecording();
        h.calls.getUnfinishedCall();
        h.calls.reserveRecordStamp("X", nullptr);
      }
    });
  }
  adder.join();
  for (auto& scanner : scanners)
    scanner.join();
  EXPECT_EQ(h.calls.callList().size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(h.calls.getCallObject(kCalls - 1), made.back());
}

} // namespace
