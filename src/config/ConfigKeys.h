#pragma once

// Keys of the per-user preferences store; their texts are what stored settings are found under.
namespace ConfigKey {
inline constexpr const char* RecordMe = "cfgRecordMe";
inline constexpr const char* RecordPartner = "cfgRecordPartner";
inline constexpr const char* Mix2OneFile = "cfgMix2OneFile";
inline constexpr const char* Save2Channel = "cfgSave2Channel";
inline constexpr const char* RecordMode = "cfgRecordMode";
inline constexpr const char* AudioFormat = "cfgAudioFormat";
inline constexpr const char* RecordPath = "cfgRecordPath";
inline constexpr const char* BackgroundColorR = "cfgBackgroundColorR";
inline constexpr const char* BackgroundColorG = "cfgBackgroundColorG";
inline constexpr const char* BackgroundColorB = "cfgBackgroundColorB";
inline constexpr const char* Notifications = "cfgNotifications"; // desktop notifications of saves
// Which calls are recorded: an integer of CallSource.
inline constexpr const char* CallSource = "cfgCallSource";
// Watched applications: comma-separated application.name values of sound server streams, "*" = any.
inline constexpr const char* CallApps = "cfgCallApps";
} // namespace ConfigKey
