/*
 * Checks that attach statuses map to and from the payload integers 0, 1 and 2, and that any other
 * integer, including the int64 extremes, maps to no status.
 */
#include "skype/AttachStatus.h"

#include <gtest/gtest.h>

namespace {

TEST(AttachStatus, PayloadIntegersAreTheOnesListenersRead) {
  const std::pair<AttachStatus, std::int64_t> cases[] = {
      {AttachStatus::NotAttached, 0}, {AttachStatus::Attached, 1}, {AttachStatus::Refused, 2}};
  for (const auto& [status, value] : cases) {
    EXPECT_EQ(attachStatusPayload(status), value);
    EXPECT_EQ(attachStatusFromPayload(value), status) << value;
  }
}

TEST(AttachStatus, IntegersThatNameNoStatusGiveNothing) {
  for (const std::int64_t value :
       {std::int64_t{-1}, std::int64_t{3}, std::int64_t{256}, INT64_MIN, INT64_MAX})
    EXPECT_EQ(attachStatusFromPayload(value), std::nullopt) << value;
}

} // namespace
