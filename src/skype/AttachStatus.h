#pragma once

#include <cstdint>
#include <optional>

// Where the link stands with the client's permission to use its API.
enum class AttachStatus { NotAttached, Attached, Refused };

// The integer the "attachstatus" payload key carries for a status, and the status of such an
// integer; nothing for one that names no status.
std::int64_t attachStatusPayload(AttachStatus status);
std::optional<AttachStatus> attachStatusFromPayload(std::int64_t value);
