#include "recording/RecordingFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace {

bool twoDigits(const std::string& text, std::size_t at, int& value) {
  if (!std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1])))
    return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

// The suffixes of a recording: the mix and each side, before the extension.
constexpr const char* kRecordingStems[] = {"", "_me", "_part"};
constexpr const char* kRecordingExtensions[] = {".wav", ".mp3", ".opus", ".flac"};

} // namespace

std::string RecordingFiles::formatStamp(double secondsSince1970) {
  const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
  std::tm local{};
  if (!localtime_r(&seconds, &local))
    return "00_00_0000 00_00_00";
  char text[64];
  std::strftime(text, sizeof text, "%m_%d_%Y %H_%M_%S", &local);
  return text;
}

std::optional<double> RecordingFiles::parseStamp(const std::string& stamp) {
  if (stamp.size() < kStampLength)
    return std::nullopt;
  if (stamp.size() > kStampLength) {
    if (stamp[kStampLength] != '-' || stamp.size() == kStampLength + 1 || stamp.size() > kStampLength + 10)
      return std::nullopt;
    for (std::size_t i = kStampLength + 1; i < stamp.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(stamp[i])))
        return std::nullopt;
    }
  }
  int month, day, century, yearInCentury, hour, minute, second;
  if (stamp[2] != '_' || stamp[5] != '_' || stamp[10] != ' ' || stamp[13] != '_' || stamp[16] != '_' ||
      !twoDigits(stamp, 0, month) || !twoDigits(stamp, 3, day) || !twoDigits(stamp, 6, century) ||
      !twoDigits(stamp, 8, yearInCentury) || !twoDigits(stamp, 11, hour) || !twoDigits(stamp, 14, minute) ||
      !twoDigits(stamp, 17, second))
    return std::nullopt;
  std::tm local{};
  local.tm_year = century * 100 + yearInCentury - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  std::tm normalised = local;
  const std::time_t time = std::mktime(&normalised);
  if (time == static_cast<std::time_t>(-1))
    return std::nullopt;
  // A name this recorder cannot have written (31 February, 25 o'clock) is not one of its stamps.
  if (normalised.tm_year != local.tm_year || normalised.tm_mon != local.tm_mon ||
      normalised.tm_mday != local.tm_mday || normalised.tm_hour != local.tm_hour ||
      normalised.tm_min != local.tm_min || normalised.tm_sec != local.tm_sec)
    return std::nullopt;
  return static_cast<double>(time);
}

bool RecordingFiles::isStampableTime(double secondsSince1970) {
  // Beyond this a double no longer fits time_t, and long before it the year has more than 4 digits.
  constexpr double kFarFuture = 1e12;
  if (!std::isfinite(secondsSince1970) || secondsSince1970 < 0 || secondsSince1970 > kFarFuture)
    return false;
  const auto t = static_cast<std::time_t>(std::floor(secondsSince1970));
  std::tm local{};
  return localtime_r(&t, &local) && local.tm_year + 1900 <= kLastStampYear;
}

std::string RecordingFiles::repeatedStamp(const std::string& base, int repeat) {
  return base + "-" + std::to_string(repeat);
}

std::optional<std::string> RecordingFiles::firstFreeStamp(const std::string& base, const TakenTest& isTaken,
                                                          int lastRepeat) {
  if (!isTaken(base))
    return base;
  for (int repeat = kFirstRepeat; repeat <= lastRepeat; ++repeat) {
    std::string candidate = repeatedStamp(base, repeat);
    if (!isTaken(candidate))
      return candidate;
  }
  return std::nullopt;
}

std::string RecordingFiles::localCapture(const std::string& tempFolder, const std::string& stamp) {
  return tempFolder + stamp + kLocalCaptureSuffix;
}

std::string RecordingFiles::farCapture(const std::string& tempFolder, const std::string& stamp) {
  return tempFolder + stamp + kFarCaptureSuffix;
}

std::string RecordingFiles::journal(const std::string& tempFolder, const std::string& stamp) {
  return tempFolder + stamp + kJournalSuffix;
}

std::string RecordingFiles::mixed(const std::string& recordFolder, const std::string& stamp) {
  return recordFolder + stamp + kMixedSuffix;
}

std::vector<std::string> RecordingFiles::temporaryFiles(const std::string& tempFolder,
                                                        const std::string& stamp) {
  return {localCapture(tempFolder, stamp), farCapture(tempFolder, stamp), journal(tempFolder, stamp)};
}

std::vector<std::string> RecordingFiles::recordings(const std::string& recordFolder,
                                                    const std::string& stamp) {
  std::vector<std::string> names;
  for (const char* extension : kRecordingExtensions) {
    for (const char* stem : kRecordingStems)
      names.push_back(recordFolder + stamp + stem + extension);
  }
  return names;
}

std::string RecordingFiles::asMp3(const std::string& path) {
  return withExtension(path, kMp3Extension);
}

std::string RecordingFiles::withExtension(const std::string& path, const char* extension) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path + extension;
  return path.substr(0, dot) + extension;
}

RecordingFiles::Side RecordingFiles::sideOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos)
    return Side::Both;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(std::begin(kRecordingExtensions), std::end(kRecordingExtensions), extension) ==
      std::end(kRecordingExtensions))
    return Side::Both;
  const std::string stem = name.substr(0, dot);
  const auto isSide = [&stem](const std::string& suffix) {
    return stem.size() > suffix.size() &&
           stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           parseStamp(stem.substr(0, stem.size() - suffix.size())).has_value();
  };
  if (isSide(kRecordingStems[1]))
    return Side::Local;
  if (isSide(kRecordingStems[2]))
    return Side::Far;
  return Side::Both;
}

bool RecordingFiles::holdsRecording(const std::string& recordFolder, const std::string& stamp) {
  const auto names = recordings(recordFolder, stamp);
  return std::any_of(names.begin(), names.end(), occupied);
}

bool RecordingFiles::isTaken(const std::string& tempFolder, const std::string& recordFolder,
                             const std::string& stamp) {
  if (!tempFolder.empty()) {
    const auto names = temporaryFiles(tempFolder, stamp);
    if (std::any_of(names.begin(), names.end(), occupied))
      return true;
  }
  return holdsRecording(recordFolder, stamp);
}

bool RecordingFiles::occupied(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}
