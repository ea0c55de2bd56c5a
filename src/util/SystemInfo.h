#pragma once

#include <string>
#include <vector>

// What the recorder asks of the operating system about the user and itself.
class SystemInfo {
public:
  virtual ~SystemInfo() = default;
  // The user's preferred languages, most preferred first, as Apple-style tags ("zh-Hans", "en-US").
  virtual std::vector<std::string> preferredLanguages() const = 0;
  // The operating system's product version followed by a line end, as a version tool prints it.
  virtual std::string osProductVersion() const = 0;
  // The user's documents folder, without a final "/".
  virtual std::string documentsDirectory() const = 0;
};

// Reads the environment and /etc/os-release; needs nothing but the standard library.
class StdSystemInfo : public SystemInfo {
public:
  std::vector<std::string> preferredLanguages() const override;
  std::string osProductVersion() const override;
  std::string documentsDirectory() const override;
};

// Maps one POSIX locale name or BCP 47 tag to an Apple-style language tag: Simplified Chinese
// locales give exactly "zh-Hans", Traditional ones "zh-Hant", others "en-US" style. "C"/"POSIX" give "en".
std::string appleLanguageTag(const std::string& locale);

// The preferred languages named by LANGUAGE, then LC_ALL, LC_MESSAGES and LANG (the first one set).
std::vector<std::string> languagesFromEnvironment();

// VERSION_ID of an os-release file's text, unquoted; empty when absent.
std::string osReleaseVersionId(const std::string& osReleaseText);
