#include "events/EventCenter.h"
#include "events/EventNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(EventCenter, DeliversPayloadToEveryObserverOfTheNameOnly) {
  EventCenter centre;
  std::vector<std::string> seen;
  auto a = centre.addObserver(EventName::SaveRecordResult, [&](const EventPayload& p) {
    seen.push_back("a:" + p.text(EventKey::FileName).value_or("?"));
    EXPECT_EQ(p.integer(EventKey::Result), 1);
  });
  auto b = centre.addObserver(EventName::SaveRecordResult, [&](const EventPayload& p) {
    seen.push_back("b:" + *p.text(EventKey::FileName));
  });
  auto other =
      centre.addObserver(EventName::StopRecord, [&](const EventPayload&) { seen.push_back("other"); });

  centre.post(EventName::SaveRecordResult,
              {{EventKey::Result, true}, {EventKey::FileName, std::string("/r/x.mp3")}});

  ASSERT_EQ(seen.size(), 2u);
  // Observers may be called in any order; each gets the payload once.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "a:/r/x.mp3"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "b:/r/x.mp3"), seen.end());
}

TEST(EventCenter, PayloadReadsIntegersBooleansTextsAndDates) {
  EventPayload p{{"i", std::int64_t{-5}}, {"b", false}, {"t", std::string("x")}, {"d", EventDate{1.5}}};
  EXPECT_EQ(p.integer("i"), -5);
  EXPECT_EQ(p.integer("b"), 0);
  EXPECT_EQ(p.text("t"), "x");
  EXPECT_EQ(p.date("d")->secondsSince1970, 1.5);
  EXPECT_FALSE(p.integer("t").has_value());
  EXPECT_FALSE(p.text("missing").has_value());
  EXPECT_TRUE(EventPayload().empty());
}

TEST(EventCenter, ObserverIsRemovedWhenItsTokenGoesAway) {
  EventCenter centre;
  int calls = 0;
  {
    auto token = centre.addObserver("e", [&](const EventPayload&) { ++calls; });
    centre.post("e");
    EXPECT_EQ(centre.observerCount("e"), 1u);
  }
  centre.post("e");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(centre.observerCount("e"), 0u);

  EventObserver moved;
  {
    auto token = centre.addObserver("e", [&](const EventPayload&) { ++calls; });
    moved = std::move(token);
  }
  centre.post("e");
  EXPECT_EQ(calls, 2);
}

TEST(EventCenter, UnregisteringDuringDeliveryTakesEffectAtOnce) {
  EventCenter centre;
  int firstCalls = 0;
  int secondCalls = 0;
  EventObserver first;
  EventObserver second;
  // Whichever handler runs first removes both: the other one must not run any more.
  first = centre.addObserver("e", [&](const EventPayload&) {
    ++firstCalls;
    first.reset();
    second.reset();
  });
  second = centre.addObserver("e", [&](const EventPayload&) {
    ++secondCalls;
    first.reset();
    second.reset();
  });
  centre.post("e");
  EXPECT_EQ(firstCalls + secondCalls, 1);
  centre.post("e");
  EXPECT_EQ(firstCalls + secondCalls, 1);
  EXPECT_EQ(centre.observerCount("e"), 0u);
}

TEST(EventCenter, RegisteringAndPostingFromAHandlerDoesNotDeadlock) {
  EventCenter centre;
  std::vector<EventObserver> added;
  int nestedCalls = 0;
  auto outer = centre.addObserver("outer", [&](const EventPayload&) {
    added.push_back(centre.addObserver("inner", [&](const EventPayload&) { ++nestedCalls; }));
    centre.post("inner");
  });
  centre.post("outer");
  centre.post("outer");
  // The first inner post reaches one handler, the second reaches two.
  EXPECT_EQ(nestedCalls, 3);
}

TEST(EventCenter, PostsFromSeveralThreadsAreAllDelivered) {
  EventCenter centre;
  std::atomic<int> total{0};
  std::atomic<int> sum{0};
  auto token = centre.addObserver("save", [&](const EventPayload& p) {
    ++total;
    sum += static_cast<int>(*p.integer("n"));
  });
  constexpr int kThreads = 8;
  constexpr int kPosts = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i)
        centre.post("save", {{"n", std::int64_t{1}}});
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(total.load(), kThreads * kPosts);
  EXPECT_EQ(sum.load(), kThreads * kPosts);
}

TEST(EventCenter, RegisteringAndUnregisteringWhilePostingFromOtherThreads) {
  EventCenter centre;
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread poster([&] {
    while (!stop)
      centre.post("e");
  });
  for (int i = 0; i < 2000; ++i) {
    auto token = centre.addObserver("e", [&](const EventPayload&) { ++delivered; });
  }
  stop = true;
  poster.join();
  EXPECT_EQ(centre.observerCount("e"), 0u);
}

TEST(EventCenter, UnregisteringFromAnotherThreadWaitsForTheRunningHandler) {
  EventCenter centre;
  std::promise<void> entered;
  std::promise<void> release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> handlerDone{false};
  auto token = centre.addObserver("e", [&](const EventPayload&) {
    entered.set_value();
    releaseFuture.wait();
    handlerDone = true;
  });
  std::thread poster([&] { centre.post("e"); });
  entered.get_future().wait();

  auto resetDone = std::async(std::launch::async, [&] {
    token.reset();
    return handlerDone.load();
  });
  EXPECT_EQ(resetDone.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(resetDone.get()) << "reset returned while the handler was still running";
  poster.join();
}

TEST(EventCenter, DefaultCenterIsOneProcessWideCentre) {
  int calls = 0;
  auto token = observeEvent("foundation.test", [&](const EventPayload&) { ++calls; });
  EventCenter::defaultCenter().post("foundation.test");
  postEvent("foundation.test");
  EXPECT_EQ(calls, 2);
}

} // namespace
