#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

// A stored preference value, kept in the kind the store returned it in (a stored 1 stays the
// integer 1, a stored true stays true).
using PrefValue = std::variant<bool, std::int64_t, double, std::string>;

// Integer reading of a stored value as a boxed number would give it: booleans as 0/1, texts by their
// leading number.
std::int64_t prefAsInteger(const PrefValue& value);
bool prefAsBool(const PrefValue& value);
std::string prefAsText(const PrefValue& value);

// The per-user preferences store with a registered-defaults layer that lives only in memory.
class PreferencesStore {
public:
  virtual ~PreferencesStore() = default;

  // Answers for keys that were never written; never reaches the persistent store.
  virtual void registerDefaults(const std::map<std::string, PrefValue>& defaults) = 0;
  // The written value, else the registered default, else nothing.
  virtual std::optional<PrefValue> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, const PrefValue& value) = 0;
  virtual void synchronize() = 0;
};
