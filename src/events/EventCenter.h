#pragma once

#include "events/EventPayload.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EventCenter;

// Keeps one registration alive; destroying or resetting it unregisters the handler. After reset()
// returns, the handler is not running on any other thread and will not be called again.
class EventObserver {
public:
  EventObserver() = default;
  ~EventObserver();
  EventObserver(EventObserver&& other) noexcept;
  EventObserver& operator=(EventObserver&& other) noexcept;
  EventObserver(const EventObserver&) = delete;
  EventObserver& operator=(const EventObserver&) = delete;

  void reset();
  bool active() const;

private:
  friend class EventCenter;
  struct Registration;
  explicit EventObserver(std::shared_ptr<Registration> registration);
  std::shared_ptr<Registration> m_registration;
};

// The process-wide event centre: a name with an optional payload, delivered synchronously to every
// handler registered for that name, on the posting thread.
class EventCenter {
public:
  using Handler = std::function<void(const EventPayload&)>;

  EventCenter();
  ~EventCenter();
  EventCenter(const EventCenter&) = delete;
  EventCenter& operator=(const EventCenter&) = delete;

  static EventCenter& defaultCenter();

  [[nodiscard]] EventObserver addObserver(const std::string& name, Handler handler);
  void post(const std::string& name, const EventPayload& payload = {});

  // Number of live registrations for a name (for diagnostics and tests).
  std::size_t observerCount(const std::string& name) const;

  struct State; // shared with the registrations, which outlive neither it nor their observers

private:
  std::shared_ptr<State> m_state;
};

// Convenience: registers on the process-wide centre.
[[nodiscard]] EventObserver observeEvent(const std::string& name, EventCenter::Handler handler);
void postEvent(const std::string& name, const EventPayload& payload = {});

// A set of registrations owned together, released when the owner goes away.
class EventObserverBag {
public:
  void add(EventObserver observer) { m_observers.push_back(std::move(observer)); }
  void clear() { m_observers.clear(); }

private:
  std::vector<EventObserver> m_observers;
};
