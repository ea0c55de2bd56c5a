#pragma once

#include "config/PreferencesStore.h"

#include <mutex>

// A preferences store held in memory: for tests and for tools that must not touch the user's store.
class MemoryPreferencesStore : public PreferencesStore {
public:
  void registerDefaults(const std::map<std::string, PrefValue>& defaults) override;
  std::optional<PrefValue> value(const std::string& key) const override;
  void setValue(const std::string& key, const PrefValue& value) override;
  void synchronize() override;

  // What has been written (not the registered defaults).
  std::map<std::string, PrefValue> written() const;
  int synchronizeCount() const;

private:
  mutable std::mutex m_mutex;
  std::map<std::string, PrefValue> m_defaults;
  std::map<std::string, PrefValue> m_values;
  int m_synchronizeCount = 0;
};
