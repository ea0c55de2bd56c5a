#include "support/LinkHarness.h"

#include "events/EventNames.h"

#include <sstream>
#include <type_traits>

namespace {

std::string describe(const std::string& name, const EventPayload& payload) {
  std::ostringstream text;
  text << name;
  for (const auto& [key, value] : payload.values()) {
    text << ' ' << key << '=';
    std::visit(
        [&text](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, EventDate>)
            text << v.secondsSince1970;
          else if constexpr (std::is_same_v<T, bool>)
            text << (v ? "true" : "false");
          else
            text << v;
        },
        value);
  }
  return text.str();
}

constexpr const char* kLinkEvents[] = {
    EventName::AttachSkypeStatus, EventName::SkypeVersion,      EventName::SkypeHandle,
    EventName::UserStatus,        EventName::UserFullName,      EventName::UserMoodText,
    EventName::CallDuration,      EventName::CallStatusChanged, EventName::StartRecord,
    EventName::StopRecord,        EventName::RecordFailed};

} // namespace

LinkHarness::LinkHarness() {
  systemInfo.documents = dir.path();
  config = std::make_unique<ConfigObject>(store, systemInfo);
  for (const char* name : kLinkEvents) {
    m_observers.add(center.addObserver(
        name, [this, name](const EventPayload& payload) { note("event " + describe(name, payload)); }));
  }
  api.onCommand = [this](const std::string& command) { note("command " + command); };

  calls.setCallEnvironment(environment());
  link = std::make_unique<SkypeObject>(api, center, calls);
}

SkypeCallObject::Environment LinkHarness::environment() {
  SkypeCallObject::Environment result;
  result.link = link.get();
  result.center = &center;
  result.config = config.get();
  result.registry = &calls;
  result.now = [this] { return now; };
  result.save = [this](SaveRequest request, std::function<void()> finished) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_saves.push_back(std::move(request));
    m_runningSaves.push_back(std::move(finished));
  };
  return result;
}

LinkHarness::~LinkHarness() {
  api.onCommand = nullptr;
  m_observers.clear();
}

std::vector<std::string> LinkHarness::timeline() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_timeline;
}

std::vector<std::string> LinkHarness::events() const {
  std::vector<std::string> result;
  const std::string prefix = "event ";
  for (const auto& entry : timeline()) {
    if (entry.compare(0, prefix.size(), prefix) == 0)
      result.push_back(entry.substr(prefix.size()));
  }
  return result;
}

void LinkHarness::clearTimeline() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_timeline.clear();
  api.clear();
}

std::vector<SaveRequest> LinkHarness::saves() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_saves;
}

void LinkHarness::finishSaves() {
  std::vector<std::function<void()>> running;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    running.swap(m_runningSaves);
  }
  for (auto& finished : running)
    finished();
}

void LinkHarness::note(const std::string& entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_timeline.push_back(entry);
}
