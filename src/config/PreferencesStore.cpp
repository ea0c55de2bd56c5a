#include "config/PreferencesStore.h"

#include <cstdlib>

std::int64_t prefAsInteger(const PrefValue& value) {
  if (auto b = std::get_if<bool>(&value))
    return *b ? 1 : 0;
  if (auto i = std::get_if<std::int64_t>(&value))
    return *i;
  if (auto d = std::get_if<double>(&value))
    return static_cast<std::int64_t>(*d);
  return std::strtoll(std::get<std::string>(value).c_str(), nullptr, 10);
}

bool prefAsBool(const PrefValue& value) {
  if (auto d = std::get_if<double>(&value))
    return *d != 0.0;
  return prefAsInteger(value) != 0;
}

std::string prefAsText(const PrefValue& value) {
  if (auto s = std::get_if<std::string>(&value))
    return *s;
  if (auto b = std::get_if<bool>(&value))
    return *b ? "1" : "0";
  if (auto i = std::get_if<std::int64_t>(&value))
    return std::to_string(*i);
  return std::to_string(std::get<double>(value));
}
