#pragma once

#include <cstdint>
#include <string>

class ClientCommands;

// What the link's parser reports about calls, for whoever keeps them. Each report comes on the
// thread that delivered the client's line.
class CallReports {
public:
  virtual ~CallReports() = default;

  // "CALL <id> STATUS <word>": the word as the client wrote it. link is where that call's own
  // commands go.
  virtual void callStatusReported(ClientCommands& link, std::uint64_t callid,
                                  const std::string& statusWord) = 0;
  // "CALL <id> DURATION <seconds>".
  virtual void callDurationReported(std::uint64_t callid, std::int64_t seconds) = 0;
  // "CALL <id> PARTNER_HANDLE <handle>".
  virtual void callPartnerReported(std::uint64_t callid, const std::string& handle) = 0;
};
