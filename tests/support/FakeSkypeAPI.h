#pragma once

#include "skype/SkypeAPI.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A scripted chat client API. Records every call made to it (in one journal, in order) and plays
// the client's side: lines, attach responses and availability changes are handed to the delegate
// either at once (deliver..., attach..., become...) or queued and pumped later (queue..., and the
// scripted replies), the way the real transport hands replies over on a later turn of the loop.
class FakeSkypeAPI : public SkypeAPI {
public:
  // Journal entries: "connect", "disconnect", "announce SKSkypeAPIAvailabilityRequest",
  // "announce SKSkypeAPIAttachRequest <name>", "command <line>".
  std::vector<std::string> journal() const;
  std::vector<std::string> commands() const;
  void clear();
  int connectCount() const;
  SkypeAPIDelegate* delegate() const;

  std::atomic<bool> running{true};
  std::atomic<bool> available{true};
  // When set, each connect() queues this attach response.
  std::optional<std::uint32_t> attachResponseOnConnect;
  // Called after a command was journaled (for timelines that mix commands with events).
  std::function<void(const std::string&)> onCommand;

  // Each time exactly this command is sent, the lines are queued as the client's answer.
  void addReply(const std::string& command, std::vector<std::string> lines);

  // Hand things to the delegate now.
  void deliver(const std::string& line);
  void deliverAll(const std::vector<std::string>& lines);
  void attach(std::uint32_t code);
  void becomeAvailable();
  void becomeUnavailable();

  // Queue a line for the next pump.
  void queue(const std::string& line);
  // Delivers queued items, also those queued while delivering, up to a limit; returns how many.
  std::size_t pump(std::size_t limit = 10000);
  std::size_t pendingCount() const;

  // SkypeAPI
  void setSkypeDelegate(SkypeAPIDelegate* delegate) override;
  void connect() override;
  void disconnect() override;
  void sendSkypeCommand(const std::string& command) override;
  bool isSkypeRunning() override { return running; }
  bool isSkypeAvailable() override { return available; }
  void announceAvailabilityRequest() override;
  void announceAttachRequest(const std::string& applicationName) override;

private:
  struct Pending {
    std::optional<std::uint32_t> attachCode; // else a line
    std::string line;
  };
  void record(const std::string& entry);

  mutable std::mutex m_mutex;
  SkypeAPIDelegate* m_delegate = nullptr;
  std::vector<std::string> m_journal;
  std::map<std::string, std::vector<std::string>> m_replies;
  std::deque<Pending> m_pending;
  int m_connectCount = 0;
};
