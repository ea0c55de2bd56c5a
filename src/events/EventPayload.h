#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

// A point in time as seconds since 1970-01-01 00:00:00 UTC.
struct EventDate {
  double secondsSince1970 = 0.0;
  bool operator==(const EventDate& other) const { return secondsSince1970 == other.secondsSince1970; }
};

using EventValue = std::variant<std::int64_t, bool, std::string, EventDate>;

// The payload of an application event: text keys to integer, boolean, text or date values.
class EventPayload {
public:
  EventPayload() = default;
  EventPayload(std::initializer_list<std::pair<const std::string, EventValue>> values);

  void set(const std::string& key, EventValue value);
  bool contains(const std::string& key) const;
  bool empty() const { return m_values.empty(); }
  const std::map<std::string, EventValue>& values() const { return m_values; }

  // Integers and booleans read as integers (true is 1), as observers of boxed numbers do.
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<std::string> text(const std::string& key) const;
  std::optional<EventDate> date(const std::string& key) const;

private:
  std::map<std::string, EventValue> m_values;
};
