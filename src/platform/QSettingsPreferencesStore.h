#pragma once

#include "config/PreferencesStore.h"

#include <QSettings>

#include <mutex>

// The per-user preferences store on QSettings (native format); registered defaults stay in memory.
class QSettingsPreferencesStore : public PreferencesStore {
public:
  // The user's own store of this application.
  QSettingsPreferencesStore();
  // A store in a given file (tests).
  explicit QSettingsPreferencesStore(const QString& fileName);

  void registerDefaults(const std::map<std::string, PrefValue>& defaults) override;
  std::optional<PrefValue> value(const std::string& key) const override;
  void setValue(const std::string& key, const PrefValue& value) override;
  void synchronize() override;

  QString fileName() const;

private:
  mutable std::mutex m_mutex;
  QSettings m_settings;
  std::map<std::string, PrefValue> m_defaults;
};
