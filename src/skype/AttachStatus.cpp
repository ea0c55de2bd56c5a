#include "skype/AttachStatus.h"

namespace {
// Listeners of the event have always read these numbers.
constexpr std::int64_t kNotAttached = 0;
constexpr std::int64_t kAttached = 1;
constexpr std::int64_t kRefused = 2;
} // namespace

std::int64_t attachStatusPayload(AttachStatus status) {
  switch (status) {
  case AttachStatus::Attached:
    return kAttached;
  case AttachStatus::Refused:
    return kRefused;
  case AttachStatus::NotAttached:
    break;
  }
  return kNotAttached;
}

std::optional<AttachStatus> attachStatusFromPayload(std::int64_t value) {
  switch (value) {
  case kNotAttached:
    return AttachStatus::NotAttached;
  case kAttached:
    return AttachStatus::Attached;
  case kRefused:
    return AttachStatus::Refused;
  default:
    return std::nullopt;
  }
}
