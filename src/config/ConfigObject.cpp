#include "config/ConfigObject.h"

#include "config/ConfigKeys.h"
#include "config/MemoryPreferencesStore.h"
#include "util/LineEscape.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/PrivateFolder.h"
#include "util/SystemInfo.h"
#include "util/Utf8Text.h"
#include "util/UtilsObject.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

namespace {

constexpr const char* kDefaultFolderSuffix = "/orvanerecord/";
constexpr const char* kTempFolderName = "tempfile/";
constexpr double kDefaultColorComponent = 255.0;
// Call and meeting applications and web browsers, as their streams name themselves in application.name
// (the README lists where each name was seen).
constexpr const char* kDefaultCallApps =
    "Firefox,Chromium,Google Chrome,Brave,Microsoft Edge,ZOOM VoiceEngine,"
    "WEBRTC VoiceEngine,Skype,telegram-desktop";

// The default of every key but the recordings folder, which depends on the documents folder.
const std::map<std::string, PrefValue>& fixedDefaults() {
  static const std::map<std::string, PrefValue> defaults = {
      {ConfigKey::RecordMe, PrefValue{true}},
      {ConfigKey::RecordPartner, PrefValue{true}},
      {ConfigKey::Mix2OneFile, PrefValue{true}},
      {ConfigKey::Save2Channel, PrefValue{false}},
      {ConfigKey::Notifications, PrefValue{true}},
      {ConfigKey::RecordMode, PrefValue{ConfigObject::storedValue(RecordMode::Automatic)}},
      {ConfigKey::AudioFormat, PrefValue{ConfigObject::storedValue(AudioFormat::Mp3)}},
      {ConfigKey::BackgroundColorR, PrefValue{ConfigObject::formatColorComponent(kDefaultColorComponent)}},
      {ConfigKey::BackgroundColorG, PrefValue{ConfigObject::formatColorComponent(kDefaultColorComponent)}},
      {ConfigKey::BackgroundColorB, PrefValue{ConfigObject::formatColorComponent(kDefaultColorComponent)}},
      {ConfigKey::CallSource, PrefValue{static_cast<std::int64_t>(CallSource::Both)}},
      {ConfigKey::CallApps, PrefValue{std::string(kDefaultCallApps)}},
  };
  return defaults;
}

// An integer stored as a number or as its text (an INI file gives texts back); anything else is no
// choice at all.
std::optional<std::int64_t> storedInteger(const PrefValue& value) {
  if (auto i = std::get_if<std::int64_t>(&value))
    return *i;
  if (auto text = std::get_if<std::string>(&value)) {
    std::int64_t parsed = 0;
    const char* end = text->data() + text->size();
    const auto result = std::from_chars(text->data(), end, parsed);
    if (result.ec == std::errc() && result.ptr == end && !text->empty())
      return parsed;
  }
  return std::nullopt;
}

// Creates a missing folder with its parents; logs the given prefix and the error's description.
void ensureDirectory(const std::string& path, const char* errorPrefix) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec))
    return;
  std::string error;
  if (!PrivateFolder::create(path, &error))
    logLine(std::string(errorPrefix) + error);
}

std::mutex g_sharedMutex;
std::shared_ptr<PreferencesStore> g_sharedStore;

} // namespace

ConfigObject::ConfigObject(std::shared_ptr<PreferencesStore> store, SystemInfo& systemInfo)
    : m_store(std::move(store)), m_systemInfo(systemInfo) {
  const auto languages = m_systemInfo.preferredLanguages();
  m_applang = (!languages.empty() && languages.front() == "zh-Hans") ? "cz" : "en";
  registerDefaults();
  loadConfig();
}

std::int64_t ConfigObject::storedValue(RecordMode mode) {
  return mode == RecordMode::Manual ? 1 : 0;
}

std::int64_t ConfigObject::storedValue(AudioFormat format) {
  switch (format) {
  case AudioFormat::Mp3:
    return 1;
  case AudioFormat::Opus:
    return 2;
  case AudioFormat::Flac:
    return 3;
  case AudioFormat::Wav:
    break;
  }
  return 0;
}

RecordMode ConfigObject::recordModeFromStored(std::int64_t stored) {
  return stored == 0 ? RecordMode::Automatic : RecordMode::Manual;
}

AudioFormat ConfigObject::audioFormatFromStored(std::int64_t stored) {
  // Any other integer is read as WAV, as every version did: nothing is lost to a format unknown here.
  switch (stored) {
  case 1:
    return AudioFormat::Mp3;
  case 2:
    return AudioFormat::Opus;
  case 3:
    return AudioFormat::Flac;
  default:
    return AudioFormat::Wav;
  }
}

CallSource ConfigObject::callSourceFromStored(std::int64_t stored) {
  for (const CallSource source : {CallSource::ClientOnly, CallSource::ApplicationsOnly, CallSource::Both})
    if (stored == static_cast<std::int64_t>(source))
      return source;
  return callSourceFromStored(prefAsInteger(fixedDefaults().at(ConfigKey::CallSource)));
}

std::string ConfigObject::defaultCallApps() {
  return prefAsText(fixedDefaults().at(ConfigKey::CallApps));
}

std::vector<std::string> ConfigObject::parseCallAppList(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos)
      end = list.size();
    std::size_t first = start;
    std::size_t last = end;
    while (first < last && std::isspace(static_cast<unsigned char>(list[first])))
      ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(list[last - 1])))
      --last;
    if (last > first) {
      std::string name = list.substr(first, last - first);
      for (char& c : name)
        if (c >= 'A' && c <= 'Z')
          c = static_cast<char>(c - 'A' + 'a');
      names.push_back(std::move(name));
    }
    start = end + 1;
  }
  return names;
}

void ConfigObject::setSharedStore(std::shared_ptr<PreferencesStore> store) {
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  g_sharedStore = std::move(store);
}

ConfigObject& ConfigObject::shareObj() {
  static ConfigObject* instance = [] {
    std::shared_ptr<PreferencesStore> store;
    {
      std::lock_guard<std::mutex> lock(g_sharedMutex);
      store = g_sharedStore ? g_sharedStore : std::make_shared<MemoryPreferencesStore>();
    }
    // Lives to the end of the process; save threads may still read it during exit.
    return new ConfigObject(store, Platform::systemInfo());
  }();
  return *instance;
}

std::map<std::string, PrefValue> ConfigObject::defaults() {
  std::map<std::string, PrefValue> values = fixedDefaults();
  values[ConfigKey::RecordPath] = getDefaultRecordPath();
  return values;
}

void ConfigObject::registerDefaults() {
  m_store->registerDefaults(defaults());
}

void ConfigObject::loadConfig() {
  const auto storedPath = m_store->value(ConfigKey::RecordPath);
  const std::string storedFolder = storedPath ? prefAsText(*storedPath) : std::string();
  if (!setRecordPath(storedFolder)) {
    logLine("The stored recordings folder \"" + LineEscape::escape(storedFolder) +
            "\" cannot take recordings; using the default folder");
    setRecordPath(std::string());
  }
  if (recordPath().empty())
    setRecordPath(getDefaultRecordPath());
  setTmpRecordPath(getRecordTempPath());

  auto stored = [this](const char* key) {
    auto value = m_store->value(key);
    return value ? *value : fixedDefaults().at(key);
  };
  setRecordMe(stored(ConfigKey::RecordMe));
  setRecordPartner(stored(ConfigKey::RecordPartner));
  setMix2OneFile(stored(ConfigKey::Mix2OneFile));
  setSave2Channel(stored(ConfigKey::Save2Channel));
  setRecordMode(stored(ConfigKey::RecordMode));
  setAudioFormat(stored(ConfigKey::AudioFormat));
  setNotifications(stored(ConfigKey::Notifications));
  const auto callSourceInteger = storedInteger(stored(ConfigKey::CallSource));
  setCallSource(callSourceInteger
                    ? callSourceFromStored(*callSourceInteger)
                    : callSourceFromStored(prefAsInteger(fixedDefaults().at(ConfigKey::CallSource))));
  setCallApps(prefAsText(stored(ConfigKey::CallApps)));

  auto color = [this](const char* key) {
    auto value = m_store->value(key);
    return value ? parseColorComponent(*value) : 0.0;
  };
  setBgColorR(color(ConfigKey::BackgroundColorR));
  setBgColorG(color(ConfigKey::BackgroundColorG));
  setBgColorB(color(ConfigKey::BackgroundColorB));
}

void ConfigObject::saveConfig() {
  m_store->setValue(ConfigKey::RecordMe, recordMeValue());
  m_store->setValue(ConfigKey::RecordPartner, recordPartnerValue());
  m_store->setValue(ConfigKey::Mix2OneFile, mix2OneFileValue());
  m_store->setValue(ConfigKey::Save2Channel, save2ChannelValue());
  m_store->setValue(ConfigKey::RecordMode, recordModeValue());
  m_store->setValue(ConfigKey::AudioFormat, AudioFormatValue());
  m_store->setValue(ConfigKey::Notifications, notificationsValue());
  m_store->setValue(ConfigKey::CallSource, static_cast<std::int64_t>(callSource()));
  m_store->setValue(ConfigKey::CallApps, callApps());
  m_store->setValue(ConfigKey::RecordPath, recordPath());
  m_store->setValue(ConfigKey::BackgroundColorR, formatColorComponent(bgColorR()));
  m_store->setValue(ConfigKey::BackgroundColorG, formatColorComponent(bgColorG()));
  m_store->setValue(ConfigKey::BackgroundColorB, formatColorComponent(bgColorB()));
  m_store->synchronize();
}

void ConfigObject::resetDefaultConfig() {
  for (const auto& [key, value] : defaults())
    m_store->setValue(key, value);
  m_store->synchronize();
  loadConfig();
}

std::string ConfigObject::getDefaultRecordPath() {
  const std::string path = m_systemInfo.documentsDirectory() + kDefaultFolderSuffix;
  ensureDirectory(path, "Create dir Error:");
  return path;
}

std::string ConfigObject::getRecordPath() {
  if (recordPath().empty()) {
    const std::string fallback = getDefaultRecordPath();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordPath = fallback;
  }
  return recordPath();
}

bool ConfigObject::isUsableRecordPath(const std::string& path) {
  if (path.empty() || path.front() != '/' || !Utf8Text::isValid(path))
    return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F || c == '"')
      return false;
    // C1 controls, U+0080 to U+009F, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

bool ConfigObject::setRecordPath(const std::string& path) {
  if (path.empty()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordPath.clear();
    return true;
  }
  if (!isUsableRecordPath(path))
    return false;
  if (path.back() == '/') {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordPath = path;
    return true;
  }
  const std::string withSlash = path + "/";
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordPath = withSlash;
  }
  m_store->setValue(ConfigKey::RecordPath, withSlash);
  m_store->synchronize();
  return true;
}

std::string ConfigObject::getRecordTempPath() {
  const std::string recordings = getRecordPath();
  if (tmpRecordPath().empty()) {
    const std::string path = recordings + kTempFolderName;
    ensureDirectory(path, "Create tmp dir Error:");
    setTmpRecordPath(path);
  }
  return tmpRecordPath();
}

std::string ConfigObject::recordPath() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_recordPath;
}

std::string ConfigObject::tmpRecordPath() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tmpRecordPath;
}

void ConfigObject::setTmpRecordPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tmpRecordPath = path;
}

PrefValue ConfigObject::option(const PrefValue& field) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return field;
}

void ConfigObject::setOption(PrefValue& field, const PrefValue& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  field = value;
}

PrefValue ConfigObject::recordMeValue() const {
  return option(m_recordMe);
}
PrefValue ConfigObject::recordPartnerValue() const {
  return option(m_recordPartner);
}
PrefValue ConfigObject::mix2OneFileValue() const {
  return option(m_mix2OneFile);
}
PrefValue ConfigObject::save2ChannelValue() const {
  return option(m_save2Channel);
}
PrefValue ConfigObject::recordModeValue() const {
  return option(m_recordMode);
}
PrefValue ConfigObject::AudioFormatValue() const {
  return option(m_audioFormat);
}

PrefValue ConfigObject::notificationsValue() const {
  return option(m_notifications);
}

void ConfigObject::setNotifications(const PrefValue& value) {
  setOption(m_notifications, value);
}

void ConfigObject::setRecordMe(const PrefValue& value) {
  setOption(m_recordMe, value);
}
void ConfigObject::setRecordPartner(const PrefValue& value) {
  setOption(m_recordPartner, value);
}
void ConfigObject::setMix2OneFile(const PrefValue& value) {
  setOption(m_mix2OneFile, value);
}
void ConfigObject::setSave2Channel(const PrefValue& value) {
  setOption(m_save2Channel, value);
}
void ConfigObject::setRecordMode(const PrefValue& value) {
  setOption(m_recordMode, value);
}
void ConfigObject::setAudioFormat(const PrefValue& value) {
  setOption(m_audioFormat, value);
}

CallSource ConfigObject::callSource() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_callSource;
}

void ConfigObject::setCallSource(CallSource source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_callSource = source;
}

std::string ConfigObject::callApps() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_callApps;
}

void ConfigObject::setCallApps(const std::string& list) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_callApps = list;
}

double ConfigObject::bgColorR() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bgColorR;
}
double ConfigObject::bgColorG() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bgColorG;
}
double ConfigObject::bgColorB() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bgColorB;
}
void ConfigObject::setBgColorR(double value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bgColorR = value;
}
void ConfigObject::setBgColorG(double value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bgColorG = value;
}
void ConfigObject::setBgColorB(double value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bgColorB = value;
}

std::string ConfigObject::applang() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_applang;
}

void ConfigObject::setApplang(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_applang = value;
}

// The stored text is that of "%f" in the C locale whatever locale the process runs in, so a
// settings file reads back the same under any language.
std::string ConfigObject::formatColorComponent(double value) {
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  if (result.ec != std::errc())
    return "0.000000";
  return std::string(text, result.ptr);
}

double ConfigObject::parseColorComponent(const PrefValue& value) {
  if (auto d = std::get_if<double>(&value))
    return static_cast<double>(static_cast<float>(*d));
  if (!std::holds_alternative<std::string>(value))
    return static_cast<double>(static_cast<float>(prefAsInteger(value)));
  // A leading-float parse in single precision: "0.3abc" reads 0.3f, "abc" reads 0. A decimal comma,
  // written by earlier versions under a comma-decimal locale, reads as the point it stood for.
  std::string text = std::get<std::string>(value);
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
    ++start;
  if (start < text.size() && text[start] == '+')
    ++start;
  const std::size_t comma = text.find(',', start);
  if (comma != std::string::npos && text.find('.', start) == std::string::npos)
    text[comma] = '.';
  float parsed = 0.0f;
  const auto result = std::from_chars(text.data() + start, text.data() + text.size(), parsed);
  if (result.ec != std::errc())
    return 0.0;
  return static_cast<double>(parsed);
}
