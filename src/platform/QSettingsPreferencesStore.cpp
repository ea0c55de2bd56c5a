/*
 * Stores preferences in QSettings and keeps registered defaults in a map in memory. A key found in
 * the settings wins over a default. fromVariant gives values back as booleans, integers, doubles
 * or strings, since text read from the INI form has lost its type. Each method apart from the
 * constructors holds the same mutex.
 */
#include "platform/QSettingsPreferencesStore.h"

#include "platform/AppIdentity.h"

#include <QRegularExpression>

namespace {

// The INI form of QSettings keeps no types: give back booleans and integers as the kinds they were
// written as, so the options read as the numbers that were stored.
PrefValue fromVariant(const QVariant& variant) {
  // A variant that still has its type maps straight across, and every integer kind, unsigned ones
  // included, becomes int64.
  switch (variant.typeId()) {
  case QMetaType::Bool:
    return variant.toBool();
  case QMetaType::Int:
  case QMetaType::LongLong:
  case QMetaType::UInt:
  case QMetaType::ULongLong:
    return static_cast<std::int64_t>(variant.toLongLong());
  case QMetaType::Double:
  case QMetaType::Float:
    return variant.toDouble();
  default:
    break;
  }
  // Otherwise the value is read as text, so "true" and "false" become booleans.
  const QString text = variant.toString();
  if (text == QLatin1String("true"))
    return true;
  if (text == QLatin1String("false"))
    return false;
  // At most 18 digits, so the number always fits in int64: "-123" becomes -123, while a 19-digit
  // string or "0.5" is returned as text.
  static const QRegularExpression integer(QStringLiteral("^-?[0-9]{1,18}$"));
  if (integer.match(text).hasMatch())
    return static_cast<std::int64_t>(text.toLongLong());
  return text.toStdString();
}

// Each alternative is written as its own Qt type, with int64 passed through qlonglong.
QVariant toVariant(const PrefValue& value) {
  if (auto b = std::get_if<bool>(&value))
    return *b;
  if (auto i = std::get_if<std::int64_t>(&value))
    return static_cast<qlonglong>(*i);
  if (auto d = std::get_if<double>(&value))
    return *d;
  return QString::fromStdString(std::get<std::string>(value));
}

} // namespace

QSettingsPreferencesStore::QSettingsPreferencesStore()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, AppIdentity::kOrganization,
                 AppIdentity::kApplication) {}

QSettingsPreferencesStore::QSettingsPreferencesStore(const QString& fileName)
    : m_settings(fileName, QSettings::IniFormat) {}

// Merges into the defaults: a key given again is overwritten and other keys stay. Defaults are
// never written to the settings.
void QSettingsPreferencesStore::registerDefaults(const std::map<std::string, PrefValue>& defaults) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [key, value] : defaults)
    m_defaults[key] = value;
}

// A stored value wins over a default, and a key found in neither gives nullopt.
std::optional<PrefValue> QSettingsPreferencesStore::value(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const QString qkey = QString::fromStdString(key);
  if (m_settings.contains(qkey))
    return fromVariant(m_settings.value(qkey));
  if (auto it = m_defaults.find(key); it != m_defaults.end())
    return it->second;
  return std::nullopt;
}

// A value equal to its default is still stored, so it wins over any default registered later.
void QSettingsPreferencesStore::setValue(const std::string& key, const PrefValue& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.setValue(QString::fromStdString(key), toVariant(value));
}

// Flushes pending writes to storage and reloads values changed elsewhere.
void QSettingsPreferencesStore::synchronize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.sync();
}

QString QSettingsPreferencesStore::fileName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings.fileName();
}
