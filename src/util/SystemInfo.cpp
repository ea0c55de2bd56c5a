#include "util/SystemInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::vector<std::string> split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, separator))
    parts.push_back(part);
  return parts;
}

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

} // namespace

std::string appleLanguageTag(const std::string& locale) {
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX")
    return name.empty() ? std::string() : "en";
  std::replace(name.begin(), name.end(), '_', '-');
  auto parts = split(name, '-');
  const std::string language = lower(parts[0]);
  std::string script;
  std::string region;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto& part = parts[i];
    if (part.size() == 4 && script.empty())
      script = upper(part.substr(0, 1)) + lower(part.substr(1));
    else if ((part.size() == 2 || part.size() == 3) && region.empty())
      region = upper(part);
  }
  if (language == "zh") {
    if (script == "Hant" || (script.empty() && (region == "TW" || region == "HK" || region == "MO")))
      return "zh-Hant";
    return "zh-Hans";
  }
  std::string tag = language;
  if (!script.empty())
    tag += "-" + script;
  if (!region.empty())
    tag += "-" + region;
  return tag;
}

std::vector<std::string> languagesFromEnvironment() {
  std::vector<std::string> result;
  // LANGUAGE is only honoured by gettext when a locale is set, but it is the user's ordered list.
  if (const char* language = nonEmptyEnv("LANGUAGE")) {
    for (const auto& entry : split(language, ':'))
      if (!entry.empty())
        result.push_back(appleLanguageTag(entry));
    if (!result.empty())
      return result;
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = nonEmptyEnv(variable)) {
      result.push_back(appleLanguageTag(value));
      return result;
    }
  }
  return result;
}

std::string osReleaseVersionId(const std::string& osReleaseText) {
  std::istringstream in(osReleaseText);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0)
      continue;
    std::string value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

std::vector<std::string> StdSystemInfo::preferredLanguages() const {
  return languagesFromEnvironment();
}

std::string StdSystemInfo::osProductVersion() const {
  std::ifstream in("/etc/os-release");
  std::stringstream text;
  text << in.rdbuf();
  const std::string version = osReleaseVersionId(text.str());
  return version.empty() ? std::string() : version + "\n";
}

std::string StdSystemInfo::documentsDirectory() const {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/Documents";
}
