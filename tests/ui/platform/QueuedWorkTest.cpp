#include "platform/QueuedWork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(QueuedWork, LaterNeverRunsInsideTheCaller) {
  QObject context;
  std::vector<int> order;
  QueuedWork::later(&context, [&] { order.push_back(2); });
  order.push_back(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(QueuedWork, NowOrLaterRunsAtOnceOnTheObjectsThreadOnly) {
  QObject context;
  std::vector<int> order;
  QueuedWork::nowOrLater(&context, [&] { order.push_back(1); });
  order.push_back(2);
  std::thread other([&] { QueuedWork::nowOrLater(&context, [&] { order.push_back(4); }); });
  other.join();
  order.push_back(3);
  QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(QueuedWork, WorkOfAnObjectDestroyedFirstIsDropped) {
  auto context = std::make_unique<QObject>();
  bool ran = false;
  QueuedWork::later(context.get(), [&] { ran = true; });
  context.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

} // namespace
