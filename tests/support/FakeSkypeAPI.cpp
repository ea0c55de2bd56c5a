#include "support/FakeSkypeAPI.h"

namespace {
constexpr const char* kCommandPrefix = "command ";
}

std::vector<std::string> FakeSkypeAPI::journal() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_journal;
}

std::vector<std::string> FakeSkypeAPI::commands() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> lines;
  const std::string prefix = kCommandPrefix;
  for (const auto& entry : m_journal) {
    if (entry.compare(0, prefix.size(), prefix) == 0)
      lines.push_back(entry.substr(prefix.size()));
  }
  return lines;
}

void FakeSkypeAPI::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_journal.clear();
}

int FakeSkypeAPI::connectCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connectCount;
}

SkypeAPIDelegate* FakeSkypeAPI::delegate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_delegate;
}

void FakeSkypeAPI::addReply(const std::string& command, std::vector<std::string> lines) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_replies[command] = std::move(lines);
}

void FakeSkypeAPI::deliver(const std::string& line) {
  if (auto* target = delegate())
    target->skypeNotificationReceived(line);
}

void FakeSkypeAPI::deliverAll(const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    deliver(line);
}

void FakeSkypeAPI::attach(std::uint32_t code) {
  if (auto* target = delegate())
    target->skypeAttachResponse(code);
}

void FakeSkypeAPI::becomeAvailable() {
  running = true;
  available = true;
  if (auto* target = delegate())
    target->skypeBecameAvailable();
}

void FakeSkypeAPI::becomeUnavailable() {
  running = false;
  available = false;
  if (auto* target = delegate())
    target->skypeBecameUnavailable();
}

void FakeSkypeAPI::queue(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pending.push_back({std::nullopt, line});
}

std::size_t FakeSkypeAPI::pump(std::size_t limit) {
  std::size_t delivered = 0;
  while (delivered < limit) {
    Pending next;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_pending.empty())
        break;
      next = m_pending.front();
      m_pending.pop_front();
    }
    if (next.attachCode)
      attach(*next.attachCode);
    else
      deliver(next.line);
    ++delivered;
  }
  return delivered;
}

std::size_t FakeSkypeAPI::pendingCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending.size();
}

void FakeSkypeAPI::setSkypeDelegate(SkypeAPIDelegate* delegate) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_delegate = delegate;
}

void FakeSkypeAPI::connect() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_connectCount;
  m_journal.push_back("connect");
  if (attachResponseOnConnect)
    m_pending.push_back({attachResponseOnConnect, {}});
}

void FakeSkypeAPI::disconnect() {
  record("disconnect");
}

void FakeSkypeAPI::sendSkypeCommand(const std::string& command) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.push_back(kCommandPrefix + command);
    if (auto it = m_replies.find(command); it != m_replies.end()) {
      for (const auto& line : it->second)
        m_pending.push_back({std::nullopt, line});
    }
  }
  if (onCommand)
    onCommand(command);
}

void FakeSkypeAPI::announceAvailabilityRequest() {
  record("announce SKSkypeAPIAvailabilityRequest");
}

void FakeSkypeAPI::announceAttachRequest(const std::string& applicationName) {
  record("announce SKSkypeAPIAttachRequest " + applicationName);
}

void FakeSkypeAPI::record(const std::string& entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_journal.push_back(entry);
}
