#pragma once

#include <cstdint>
#include <string>

// The commands a call may send to the chat client over the link, and the signed-in user its
// recordings name as their own side.
class ClientCommands {
public:
  virtual ~ClientCommands() = default;

  virtual std::string userHandle() const = 0;
  virtual void sendSkypeCommand(const std::string& command) = 0;
  // The historical partner query, whose property name the client does not know.
  virtual void cmd_getCallPartnerid(std::int64_t callid) = 0;
  // The partner query the client answers with "CALL <id> PARTNER_HANDLE <handle>".
  virtual void cmd_getCallPartnerHandle(std::uint64_t callid) = 0;
};
