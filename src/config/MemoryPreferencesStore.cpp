#include "config/MemoryPreferencesStore.h"

void MemoryPreferencesStore::registerDefaults(const std::map<std::string, PrefValue>& defaults) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [key, value] : defaults)
    m_defaults[key] = value;
}

std::optional<PrefValue> MemoryPreferencesStore::value(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (auto it = m_values.find(key); it != m_values.end())
    return it->second;
  if (auto it = m_defaults.find(key); it != m_defaults.end())
    return it->second;
  return std::nullopt;
}

void MemoryPreferencesStore::setValue(const std::string& key, const PrefValue& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_values[key] = value;
}

void MemoryPreferencesStore::synchronize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_synchronizeCount;
}

std::map<std::string, PrefValue> MemoryPreferencesStore::written() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_values;
}

int MemoryPreferencesStore::synchronizeCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_synchronizeCount;
}
