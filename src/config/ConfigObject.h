#pragma once

#include "config/AudioFormat.h"
#include "config/CallSource.h"
#include "config/PreferencesStore.h"
#include "config/RecordMode.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SystemInfo;

// The recorder's settings: recording options, folders, list colour and interface language. Fields
// change in memory; the store is written only by saveConfig, resetDefaultConfig and the path rule.
class ConfigObject {
public:
  // The integers the store keeps for the options (formats: 0 WAV, 1 MP3, 2 Opus, 3 FLAC). A stored
  // integer outside them reads as the choice every earlier version took for it: anything but 0 is
  // manual, any unknown format is WAV.
  static std::int64_t storedValue(RecordMode mode);
  static std::int64_t storedValue(AudioFormat format);
  static RecordMode recordModeFromStored(std::int64_t stored);
  static AudioFormat audioFormatFromStored(std::int64_t stored);
  // A stored integer that is not one of CallSource's reads as the default, Both.
  static CallSource callSourceFromStored(std::int64_t stored);
  // The watched applications of a fresh install (the default of callApps).
  static std::string defaultCallApps();
  // The entries of a comma-separated list of application names: trimmed, ASCII lower-cased (names
  // are compared case-insensitively), empty ones dropped; "*" stays "*".
  static std::vector<std::string> parseCallAppList(const std::string& list);

  // Loads at once: language, registered defaults (creating the default folder), then loadConfig.
  ConfigObject(std::shared_ptr<PreferencesStore> store, SystemInfo& systemInfo);
  ConfigObject(const ConfigObject&) = delete;
  ConfigObject& operator=(const ConfigObject&) = delete;

  // The process's settings, created on first use over the store set by setSharedStore (an in-memory
  // store when none was set).
  static ConfigObject& shareObj();
  // Call before the first shareObj().
  static void setSharedStore(std::shared_ptr<PreferencesStore> store);

  void loadConfig();
  void saveConfig();
  void resetDefaultConfig();

  std::string getDefaultRecordPath();
  std::string getRecordPath();
  // An empty path clears the folder (the default comes back on the next getRecordPath). Any other
  // path must pass isUsableRecordPath, else nothing changes and the answer is false.
  bool setRecordPath(const std::string& path);
  // A folder the client can be told to write captures into: an absolute path of valid UTF-8 text
  // without control characters or double quotes (it travels inside file="..." of a command).
  static bool isUsableRecordPath(const std::string& path);
  std::string getRecordTempPath();

  bool isNeedClose() const { return m_isNeedClose.load(); }
  void setIsNeedClose(bool value) { m_isNeedClose = value; }

  std::string recordPath() const;
  std::string tmpRecordPath() const;
  void setTmpRecordPath(const std::string& path);

  // The options as booleans or integers, and as the values the store returned.
  bool recordMe() const { return prefAsBool(recordMeValue()); }
  bool recordPartner() const { return prefAsBool(recordPartnerValue()); }
  bool mix2OneFile() const { return prefAsBool(mix2OneFileValue()); }
  bool save2Channel() const { return prefAsBool(save2ChannelValue()); }
  RecordMode recordMode() const { return recordModeFromStored(prefAsInteger(recordModeValue())); }
  AudioFormat audioFormat() const { return audioFormatFromStored(prefAsInteger(AudioFormatValue())); }
  bool notifications() const { return prefAsBool(notificationsValue()); }

  PrefValue recordMeValue() const;
  PrefValue recordPartnerValue() const;
  PrefValue mix2OneFileValue() const;
  PrefValue save2ChannelValue() const;
  PrefValue recordModeValue() const;
  PrefValue AudioFormatValue() const;
  PrefValue notificationsValue() const;

  void setRecordMe(const PrefValue& value);
  void setRecordPartner(const PrefValue& value);
  void setMix2OneFile(const PrefValue& value);
  void setSave2Channel(const PrefValue& value);
  void setRecordMode(const PrefValue& value);
  void setAudioFormat(const PrefValue& value);
  void setNotifications(const PrefValue& value);
  void setRecordMode(RecordMode mode) { setRecordMode(PrefValue{storedValue(mode)}); }
  void setAudioFormat(AudioFormat format) { setAudioFormat(PrefValue{storedValue(format)}); }

  CallSource callSource() const;
  void setCallSource(CallSource source);
  // The list as the user wrote it, and its parsed entries.
  std::string callApps() const;
  void setCallApps(const std::string& list);
  std::vector<std::string> callAppList() const { return parseCallAppList(callApps()); }

  double bgColorR() const;
  double bgColorG() const;
  double bgColorB() const;
  void setBgColorR(double value);
  void setBgColorG(double value);
  void setBgColorB(double value);

  std::string applang() const;
  void setApplang(const std::string& value);

  // "%f" text of a colour component, and its single-precision reading (0.0 when not a number).
  static std::string formatColorComponent(double value);
  static double parseColorComponent(const PrefValue& value);

private:
  // Every key's default, as the store keeps it; creates the default recordings folder.
  std::map<std::string, PrefValue> defaults();
  void registerDefaults();
  PrefValue option(const PrefValue& field) const;
  void setOption(PrefValue& field, const PrefValue& value);

  std::shared_ptr<PreferencesStore> m_store;
  SystemInfo& m_systemInfo;

  std::atomic<bool> m_isNeedClose{false};
  mutable std::mutex m_mutex; // every field below is read and written whole under it
  std::string m_recordPath;
  std::string m_tmpRecordPath;
  // The options and colours are set by loadConfig, from the store or the registered defaults.
  PrefValue m_recordMe;
  PrefValue m_recordPartner;
  PrefValue m_mix2OneFile;
  PrefValue m_save2Channel;
  PrefValue m_notifications;
  PrefValue m_recordMode;
  PrefValue m_audioFormat;
  CallSource m_callSource = CallSource::Both;
  std::string m_callApps;
  double m_bgColorR = 0.0;
  double m_bgColorG = 0.0;
  double m_bgColorB = 0.0;
  std::string m_applang;
};
