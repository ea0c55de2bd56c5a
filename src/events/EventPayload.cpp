/*
 * Stores each payload value under its key in an ordered map, and set replaces any value already
 * there. Each reader looks its key up and returns the value only when the stored type matches, so
 * a missing key and a value of another type both give nullopt.
 */
#include "events/EventPayload.h"

EventPayload::EventPayload(std::initializer_list<std::pair<const std::string, EventValue>> values)
    : m_values(values) {}

void EventPayload::set(const std::string& key, EventValue value) {
  m_values[key] = std::move(value);
}

bool EventPayload::contains(const std::string& key) const {
  return m_values.count(key) != 0;
}

std::optional<std::int64_t> EventPayload::integer(const std::string& key) const {
  auto it = m_values.find(key);
  if (it == m_values.end())
    return std::nullopt;
  if (auto i = std::get_if<std::int64_t>(&it->second))
    return *i;
  // A boolean reads as 1 or 0 here; text and dates never read as integers.
  if (auto b = std::get_if<bool>(&it->second))
    return *b ? 1 : 0;
  return std::nullopt;
}

std::optional<std::string> EventPayload::text(const std::string& key) const {
  auto it = m_values.find(key);
  if (it == m_values.end())
    return std::nullopt;
  if (auto s = std::get_if<std::string>(&it->second))
    return *s;
  return std::nullopt;
}

std::optional<EventDate> EventPayload::date(const std::string& key) const {
  auto it = m_values.find(key);
  if (it == m_values.end())
    return std::nullopt;
  if (auto d = std::get_if<EventDate>(&it->second))
    return *d;
  return std::nullopt;
}
