#include "events/EventCenter.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

// A registration counts the threads running its handler, so that unregistering from another thread
// waits for a running call to finish, while unregistering from inside the handler itself does not.
struct EventObserver::Registration {
  std::weak_ptr<EventCenter::State> centre;
  std::string name;
  EventCenter::Handler handler;

  std::mutex mutex;
  std::condition_variable idle;
  bool active = true;
  std::vector<std::thread::id> runners;

  bool enter() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!active)
      return false;
    runners.push_back(std::this_thread::get_id());
    return true;
  }

  void leave() {
    std::lock_guard<std::mutex> lock(mutex);
    runners.erase(std::find(runners.begin(), runners.end(), std::this_thread::get_id()));
    idle.notify_all();
  }

  void deactivate() {
    std::unique_lock<std::mutex> lock(mutex);
    active = false;
    const auto self = std::this_thread::get_id();
    idle.wait(lock, [&] {
      return std::all_of(runners.begin(), runners.end(), [&](std::thread::id id) { return id == self; });
    });
  }
};

struct EventCenter::State {
  mutable std::mutex mutex;
  std::map<std::string, std::vector<std::shared_ptr<EventObserver::Registration>>> handlers;

  void remove(const std::shared_ptr<EventObserver::Registration>& registration) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = handlers.find(registration->name);
    if (it == handlers.end())
      return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), registration), list.end());
    if (list.empty())
      handlers.erase(it);
  }
};

EventObserver::EventObserver(std::shared_ptr<Registration> registration)
    : m_registration(std::move(registration)) {}

EventObserver::~EventObserver() {
  reset();
}

EventObserver::EventObserver(EventObserver&& other) noexcept
    : m_registration(std::move(other.m_registration)) {}

EventObserver& EventObserver::operator=(EventObserver&& other) noexcept {
  if (this != &other) {
    reset();
    m_registration = std::move(other.m_registration);
  }
  return *this;
}

void EventObserver::reset() {
  auto registration = std::move(m_registration);
  m_registration.reset();
  if (!registration)
    return;
  if (auto centre = registration->centre.lock())
    centre->remove(registration);
  registration->deactivate();
}

bool EventObserver::active() const {
  return m_registration != nullptr;
}

EventCenter::EventCenter() : m_state(std::make_shared<State>()) {}

EventCenter::~EventCenter() = default;

EventCenter& EventCenter::defaultCenter() {
  static EventCenter centre;
  return centre;
}

EventObserver EventCenter::addObserver(const std::string& name, Handler handler) {
  auto registration = std::make_shared<EventObserver::Registration>();
  registration->centre = m_state;
  registration->name = name;
  registration->handler = std::move(handler);
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->handlers[name].push_back(registration);
  }
  return EventObserver(registration);
}

void EventCenter::post(const std::string& name, const EventPayload& payload) {
  std::vector<std::shared_ptr<EventObserver::Registration>> snapshot;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->handlers.find(name);
    if (it == m_state->handlers.end())
      return;
    snapshot = it->second;
  }
  // No lock of the centre is held while handlers run: they may post, register and unregister.
  for (const auto& registration : snapshot) {
    if (!registration->enter())
      continue;
    struct Leave {
      EventObserver::Registration& r;
      ~Leave() { r.leave(); }
    } leave{*registration};
    registration->handler(payload);
  }
}

std::size_t EventCenter::observerCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  auto it = m_state->handlers.find(name);
  return it == m_state->handlers.end() ? 0 : it->second.size();
}

EventObserver observeEvent(const std::string& name, EventCenter::Handler handler) {
  return EventCenter::defaultCenter().addObserver(name, std::move(handler));
}

void postEvent(const std::string& name, const EventPayload& payload) {
  EventCenter::defaultCenter().post(name, payload);
}
