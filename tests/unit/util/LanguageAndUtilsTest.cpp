#include "config/TextTable.h"
#include "support/FixedSystemInfo.h"
#include "support/RecordingWorkspace.h"
#include "util/Platform.h"
#include "util/SystemInfo.h"
#include "util/UtilsObject.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Language, LocaleNamesMapToAppleStyleTags) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh_CN.UTF-8", "zh-Hans"},
      {"zh_SG", "zh-Hans"},
      {"zh-Hans", "zh-Hans"},
      {"zh-Hans-CN", "zh-Hans"},
      {"zh", "zh-Hans"},
      {"zh_TW.UTF-8", "zh-Hant"},
      {"zh_HK.Big5", "zh-Hant"},
      {"zh-Hant", "zh-Hant"},
      {"zh-Hant-TW", "zh-Hant"},
      {"en_US.UTF-8", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"fr", "fr"},
      {"C", "en"},
      {"POSIX", "en"},
      {"C.UTF-8", "en"},
      {"sr_RS@latin", "sr-RS"},
      {"pt-br", "pt-BR"},
  };
  for (const auto& [locale, tag] : cases)
    EXPECT_EQ(appleLanguageTag(locale), tag) << locale;
}

class EnvironmentTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(EnvironmentTest, FirstLanguageComesFromLanguageThenLocaleVariables) {
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(languagesFromEnvironment(), std::vector<std::string>{"en-US"});
  setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
  EXPECT_EQ(languagesFromEnvironment(), std::vector<std::string>{"zh-Hant"});
  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  EXPECT_EQ(languagesFromEnvironment(), std::vector<std::string>{"zh-Hans"});
  setenv("LANGUAGE", "de_DE:zh_CN", 1);
  EXPECT_EQ(languagesFromEnvironment(), (std::vector<std::string>{"de-DE", "zh-Hans"}));
  setenv("LANGUAGE", "", 1);
  EXPECT_EQ(languagesFromEnvironment(), std::vector<std::string>{"zh-Hans"});
}

TEST(Utils, VersionsAndPreferredLanguageComeFromTheSystem) {
  FixedSystemInfo info;
  info.languages = {"zh-Hans", "en-US"};
  info.osVersion = "12\n";
  Platform::setSystemInfo(&info);
  EXPECT_EQ(UtilsObject::getPreferredLanguage(), "zh-Hans");
  EXPECT_EQ(UtilsObject::osVersion(), "12\n");
  EXPECT_EQ(UtilsObject::getAppVersion(), "1.0");
  info.languages.clear();
  EXPECT_EQ(UtilsObject::getPreferredLanguage(), "");
  Platform::setSystemInfo(nullptr);
}

TEST(Utils, OsReleaseVersionIdIsUnquoted) {
  EXPECT_EQ(osReleaseVersionId("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
  EXPECT_EQ(osReleaseVersionId("VERSION_ID=22.04\n"), "22.04");
  EXPECT_EQ(osReleaseVersionId("ID=arch\n"), "");
  // The real system's answer keeps the version tool's line end.
  const std::string version = StdSystemInfo().osProductVersion();
  if (!version.empty()) {
    EXPECT_EQ(version.back(), '\n');
  }
}

TEST(Utils, WebPagesOpenOnTheConfiguredHostWithFixedPaths) {
  RecordingWorkspace workspace;
  Platform::setWorkspace(&workspace);
  setenv("ORVANE_WEB_HOST", "http://example.test/", 1);
  UtilsObject::openHelpURL();
  UtilsObject::openHomeURL();
  unsetenv("ORVANE_WEB_HOST");
  UtilsObject::openHomeURL();
  Platform::setWorkspace(nullptr);

  const auto requests = workspace.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "http://example.test/mac/help.html");
  EXPECT_EQ(requests[1].target, "http://example.test/mac");
  EXPECT_EQ(requests[2].target, std::string(ORVANE_WEB_HOST) + "/mac");
  EXPECT_EQ(requests[0].kind, "url");
}

TEST(TextTable, HoldsTheTextsOfOneLanguageAndNothingForUnknownKeys) {
  const std::vector<LocalizedText> texts = {{"OK", "OK", "确定"}, {"record_me", "Record me", "录制我"}};
  TextTable chinese;
  chinese.applyTexts(texts, "cz");
  EXPECT_EQ(chinese.getLText("record_me"), "录制我");
  TextTable english;
  english.applyTexts(texts, "en");
  EXPECT_EQ(english.getLText("record_me"), "Record me");
  TextTable other;
  other.applyTexts(texts, "CZ");
  EXPECT_EQ(other.getLText("OK"), "OK");
  EXPECT_FALSE(english.getLText("missing").has_value());
  EXPECT_EQ(english.text("missing"), "");
}

} // namespace
