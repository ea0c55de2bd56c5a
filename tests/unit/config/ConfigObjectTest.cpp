#include "config/ConfigObject.h"
#include "config/ConfigKeys.h"
#include "config/MemoryPreferencesStore.h"
#include "support/FixedSystemInfo.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class ConfigObjectTest : public ::testing::Test {
protected:
  void SetUp() override { info.documents = home.file("Documents"); }

  std::unique_ptr<ConfigObject> load() { return std::make_unique<ConfigObject>(store, info); }
  std::string defaultFolder() const { return info.documents + "/orvanerecord/"; }

  TempDir home;
  FixedSystemInfo info;
  std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
};

TEST_F(ConfigObjectTest, FirstStartOnEmptyStoreGivesDefaultsAndCreatesFolders) {
  auto config = load();
  EXPECT_TRUE(config->recordMe());
  EXPECT_TRUE(config->recordPartner());
  EXPECT_TRUE(config->mix2OneFile());
  EXPECT_FALSE(config->save2Channel());
  EXPECT_EQ(config->recordMode(), RecordMode::Automatic);
  EXPECT_EQ(config->audioFormat(), AudioFormat::Mp3);
  EXPECT_EQ(config->callSource(), CallSource::Both);
  EXPECT_EQ(config->callApps(), ConfigObject::defaultCallApps());
  EXPECT_EQ(config->bgColorR(), 255.0);
  EXPECT_EQ(config->bgColorG(), 255.0);
  EXPECT_EQ(config->bgColorB(), 255.0);
  EXPECT_FALSE(config->isNeedClose());
  EXPECT_EQ(config->recordPath(), defaultFolder());
  EXPECT_EQ(config->getRecordTempPath(), defaultFolder() + "tempfile/");
  EXPECT_TRUE(fs::is_directory(defaultFolder()));
  EXPECT_TRUE(fs::is_directory(defaultFolder() + "tempfile"));
  // Registered defaults are not writes: the store stays empty on a first start.
  EXPECT_TRUE(store->written().empty());
}

TEST_F(ConfigObjectTest, StoredValuesKeepTheKindTheStoreReturned) {
  store->setValue(ConfigKey::RecordMe, std::int64_t{0});
  store->setValue(ConfigKey::RecordMode, std::int64_t{1});
  store->setValue(ConfigKey::Save2Channel, true);
  auto config = load();
  EXPECT_FALSE(config->recordMe());
  EXPECT_EQ(config->recordMeValue(), PrefValue{std::int64_t{0}});
  EXPECT_EQ(config->save2ChannelValue(), PrefValue{true});
  EXPECT_EQ(prefAsInteger(config->recordModeValue()), 1);
}

TEST_F(ConfigObjectTest, RecordPathRule) {
  struct Case {
    const char* stored;
    std::string expectedPath;
    bool storeWritten;
  };
  const std::string withoutSlash = home.file("rec");
  const Case cases[] = {
      {nullptr, defaultFolder(), false},
      {"", defaultFolder(), false},
      {"SLASHED", home.file("rec/"), false},
      {"UNSLASHED", withoutSlash + "/", true},
  };
  for (const auto& c : cases) {
    store = std::make_shared<MemoryPreferencesStore>();
    std::string stored = c.stored ? c.stored : "";
    if (stored == "SLASHED")
      stored = home.file("rec/");
    else if (stored == "UNSLASHED")
      stored = withoutSlash;
    if (c.stored)
      store->setValue(ConfigKey::RecordPath, stored);
    const auto before = store->synchronizeCount();
    auto config = load();
    SCOPED_TRACE(stored);
    EXPECT_EQ(config->recordPath(), c.expectedPath);
    EXPECT_EQ(store->synchronizeCount() > before, c.storeWritten);
    if (c.storeWritten) {
      EXPECT_EQ(store->written().at(ConfigKey::RecordPath), PrefValue{c.expectedPath});
    }
  }
}

// Folders the client cannot be told to write into: the path travels inside file="..." of a command.
struct FolderCase {
  std::string path;
  bool usable;
};

std::vector<FolderCase> folderCases(const std::string& home) {
  return {
      {home + "/rec", true},
      {home + "/rec/", true},
      {home + "/录音 calls (2)/", true},
      {home + "/it's \\ fine/", true},
      {"/", true},
      {"rec", false},
      {"./rec/", false},
      {"~/rec/", false},
      {home + "/line\nbreak/", false},
      {home + "/carriage\rreturn/", false},
      {home + "/tab\there/", false},
      {home + "/quote\"d/", false},
      {home + "/escape\x1b[31m/", false},
      {home + "/bell\a/", false},
      {home + "/delete\x7f/", false},
      {home + "/c1\xc2\x85next line/", false},
      {home + "/not utf8 \xff/", false},
      {std::string("/nul\0byte/", 10), false},
  };
}

TEST_F(ConfigObjectTest, OnlyAbsoluteFoldersWithoutControlCharactersOrQuotesAreTaken) {
  for (const FolderCase& c : folderCases(home.path())) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ConfigObject::isUsableRecordPath(c.path), c.usable);

    store = std::make_shared<MemoryPreferencesStore>();
    auto config = load();
    const std::string before = config->recordPath();
    EXPECT_EQ(config->setRecordPath(c.path), c.usable);
    if (c.usable) {
      EXPECT_EQ(config->recordPath(), c.path.back() == '/' ? c.path : c.path + "/");
    } else {
      EXPECT_EQ(config->recordPath(), before);
      EXPECT_EQ(store->written().count(ConfigKey::RecordPath), 0u);
    }
  }
}

TEST_F(ConfigObjectTest, StoredFolderThatCannotTakeRecordingsFallsBackToTheDefaultWithALogLine) {
  for (const FolderCase& c : folderCases(home.path())) {
    if (c.usable)
      continue;
    SCOPED_TRACE(c.path);
    store = std::make_shared<MemoryPreferencesStore>();
    store->setValue(ConfigKey::RecordPath, c.path);
    LogCapture log;
    auto config = load();
    EXPECT_EQ(config->recordPath(), defaultFolder());
    EXPECT_EQ(config->getRecordTempPath(), defaultFolder() + "tempfile/");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("recordings folder"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
  }
}

TEST_F(ConfigObjectTest, NewRecordingsFolderIsStoredButTemporaryFolderStaysForThisRun) {
  auto config = load();
  const std::string tmp = config->getRecordTempPath();
  config->setRecordPath(home.file("elsewhere"));
  EXPECT_EQ(config->recordPath(), home.file("elsewhere/"));
  EXPECT_EQ(store->written().at(ConfigKey::RecordPath), PrefValue{home.file("elsewhere/")});
  EXPECT_EQ(config->getRecordTempPath(), tmp);

  // Removed while running: remembered, not created again.
  fs::remove_all(tmp);
  EXPECT_EQ(config->getRecordTempPath(), tmp);
  EXPECT_FALSE(fs::exists(tmp));

  config->resetDefaultConfig();
  EXPECT_EQ(config->getRecordTempPath(), tmp);
}

TEST_F(ConfigObjectTest, ColourComponentsRoundTripAsSinglePrecisionText) {
  auto config = load();
  config->setBgColorR(0.3);
  config->setBgColorG(0.5);
  config->setBgColorB(1.0);
  config->saveConfig();
  const auto written = store->written();
  EXPECT_EQ(written.at(ConfigKey::BackgroundColorR), PrefValue{std::string("0.300000")});
  EXPECT_EQ(written.at(ConfigKey::BackgroundColorG), PrefValue{std::string("0.500000")});

  auto reloaded = load();
  EXPECT_EQ(reloaded->bgColorR(), static_cast<double>(0.3f));
  EXPECT_NE(reloaded->bgColorR(), 0.3);
  EXPECT_EQ(reloaded->bgColorG(), 0.5);
  EXPECT_EQ(reloaded->bgColorB(), 1.0);

  EXPECT_EQ(ConfigObject::parseColorComponent(std::string("abc")), 0.0);
  EXPECT_EQ(ConfigObject::parseColorComponent(std::string("0.25xyz")), 0.25);
}

TEST_F(ConfigObjectTest, SaveWritesEveryOptionAsItIs) {
  auto config = load();
  config->setRecordMe(std::int64_t{0});
  config->setAudioFormat(std::int64_t{0});
  config->setRecordMode(std::int64_t{1});
  config->setNotifications(std::int64_t{0});
  config->saveConfig();
  const auto written = store->written();
  EXPECT_EQ(written.size(), 13u);
  EXPECT_EQ(written.at(ConfigKey::Notifications), PrefValue{std::int64_t{0}});
  EXPECT_FALSE(load()->notifications());
  EXPECT_EQ(written.at(ConfigKey::RecordMe), PrefValue{std::int64_t{0}});
  EXPECT_EQ(written.at(ConfigKey::RecordPartner), PrefValue{true});
  EXPECT_EQ(written.at(ConfigKey::AudioFormat), PrefValue{std::int64_t{0}});
  EXPECT_EQ(written.at(ConfigKey::RecordMode), PrefValue{std::int64_t{1}});
  EXPECT_EQ(prefAsInteger(load()->AudioFormatValue()), 0);
}

TEST_F(ConfigObjectTest, ResetWritesEveryKeyExplicitlyAndReloads) {
  auto config = load();
  config->setRecordMe(false);
  config->setNotifications(false);
  config->setCallSource(CallSource::ClientOnly);
  config->setCallApps("Mumble");
  config->setBgColorR(0.1);
  config->setRecordPath(home.file("other"));
  config->saveConfig();

  config->resetDefaultConfig();
  const auto written = store->written();
  ASSERT_EQ(written.size(), 13u);
  EXPECT_EQ(written.at(ConfigKey::Notifications), PrefValue{true});
  EXPECT_EQ(written.at(ConfigKey::RecordMe), PrefValue{true});
  EXPECT_EQ(written.at(ConfigKey::RecordPartner), PrefValue{true});
  EXPECT_EQ(written.at(ConfigKey::Mix2OneFile), PrefValue{true});
  EXPECT_EQ(written.at(ConfigKey::Save2Channel), PrefValue{false});
  EXPECT_EQ(written.at(ConfigKey::RecordMode), PrefValue{std::int64_t{0}});
  EXPECT_EQ(written.at(ConfigKey::AudioFormat), PrefValue{std::int64_t{1}});
  EXPECT_EQ(written.at(ConfigKey::RecordPath), PrefValue{defaultFolder()});
  EXPECT_EQ(written.at(ConfigKey::CallSource), PrefValue{std::int64_t{2}});
  EXPECT_EQ(written.at(ConfigKey::CallApps), PrefValue{ConfigObject::defaultCallApps()});
  for (const char* key :
       {ConfigKey::BackgroundColorR, ConfigKey::BackgroundColorG, ConfigKey::BackgroundColorB})
    EXPECT_EQ(written.at(key), PrefValue{std::string("255.000000")});
  EXPECT_TRUE(config->recordMe());
  EXPECT_TRUE(config->notifications());
  EXPECT_EQ(config->callSource(), CallSource::Both);
  EXPECT_EQ(config->callApps(), ConfigObject::defaultCallApps());
  EXPECT_EQ(config->bgColorR(), 255.0);
  EXPECT_EQ(config->recordPath(), defaultFolder());
}

// The call source as the store may hold it: the three integers as numbers or texts (an INI file gives
// texts back); anything else (an unknown number, other text, a boolean written by hand) reads as the
// default.
TEST_F(ConfigObjectTest, CallSourceReadsTheThreeStoredIntegersAndTheDefaultForAnythingElse) {
  const std::pair<PrefValue, CallSource> cases[] = {
      {std::int64_t{0}, CallSource::ClientOnly},
      {std::int64_t{1}, CallSource::ApplicationsOnly},
      {std::int64_t{2}, CallSource::Both},
      {std::string("1"), CallSource::ApplicationsOnly},
      {std::int64_t{3}, CallSource::Both},
      {std::int64_t{-1}, CallSource::Both},
      {std::int64_t{1} << 40, CallSource::Both},
      {std::string("0"), CallSource::ClientOnly},
      {std::string("clientonly"), CallSource::Both},
      {std::string("1x"), CallSource::Both},
      {std::string(""), CallSource::Both},
      {true, CallSource::Both},
      {0.0, CallSource::Both},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(prefAsText(stored));
    store = std::make_shared<MemoryPreferencesStore>();
    store->setValue(ConfigKey::CallSource, stored);
    auto config = load();
    EXPECT_EQ(config->callSource(), expected);
    config->saveConfig();
    EXPECT_EQ(store->written().at(ConfigKey::CallSource), PrefValue{static_cast<std::int64_t>(expected)});
  }
}

TEST_F(ConfigObjectTest, CallSettingsRoundTripThroughTheStore) {
  for (const CallSource source : {CallSource::ClientOnly, CallSource::ApplicationsOnly, CallSource::Both}) {
    auto config = load();
    config->setCallSource(source);
    config->setCallApps(" Mumble , *");
    config->saveConfig();
    auto reloaded = load();
    EXPECT_EQ(reloaded->callSource(), source);
    EXPECT_EQ(reloaded->callApps(), " Mumble , *");
    EXPECT_EQ(reloaded->callAppList(), (std::vector<std::string>{"mumble", "*"}));
  }
}

TEST(CallAppList, EntriesAreTrimmedLowerCasedAndEmptyOnesDropped) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {",, ,\t,", {}},
      {"Firefox", {"firefox"}},
      {"  ZOOM VoiceEngine ,Google Chrome", {"zoom voiceengine", "google chrome"}},
      {"a,,b,", {"a", "b"}},
      {",Slack", {"slack"}},
      {"*", {"*"}},
      {" * , Firefox", {"*", "firefox"}},
      {"\tTelegram\n", {"telegram"}},
      {"Zoom Meetings,zoom meetings", {"zoom meetings", "zoom meetings"}},
      {"Ünïcode App", {"Ünïcode app"}},
  };
  for (const auto& [list, expected] : cases)
    EXPECT_EQ(ConfigObject::parseCallAppList(list), expected) << list;
}

TEST(CallAppList, TheDefaultListNamesSeveralApplicationsAndNotAny) {
  const auto names = ConfigObject::parseCallAppList(ConfigObject::defaultCallApps());
  EXPECT_GE(names.size(), 5u);
  for (const auto& name : names)
    EXPECT_NE(name, "*");
  for (const char* expected : {"firefox", "chromium", "google chrome", "zoom voiceengine"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

TEST_F(ConfigObjectTest, LanguageCodeFollowsTheFirstPreferredLanguageExactly) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"zh-Hans", "en-US"}, "cz"}, {{"zh-Hans-CN"}, "en"},
      {{"zh-Hant"}, "en"},          {{"en"}, "en"},
      {{"en-US", "zh-Hans"}, "en"}, {{}, "en"},
  };
  for (const auto& [languages, expected] : cases) {
    info.languages = languages;
    EXPECT_EQ(load()->applang(), expected) << (languages.empty() ? "(none)" : languages.front());
  }
}

TEST_F(ConfigObjectTest, UncreatableFoldersAreLoggedAndThePathReturnedAllTheSame) {
  std::ofstream(home.file("file")) << "x";
  info.documents = home.file("file");
  LogCapture log;
  auto config = load();
  EXPECT_EQ(config->recordPath(), home.file("file") + "/orvanerecord/");
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("Create dir Error:", 0), 0u) << lines.front();
  EXPECT_GT(lines.front().size(), std::string("Create dir Error:").size());
  bool tmpLogged = false;
  for (const auto& line : lines)
    tmpLogged = tmpLogged || line.rfind("Create tmp dir Error:", 0) == 0;
  EXPECT_TRUE(tmpLogged);
}

TEST_F(ConfigObjectTest, OptionsAreReadWholeWhileAnotherThreadWritesThem) {
  auto config = load();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      config->setAudioFormat(std::int64_t{i % 2});
      config->setApplang(i % 2 ? "cz" : "en");
    }
    stop = true;
  });
  while (!stop) {
    const auto format = prefAsInteger(config->AudioFormatValue());
    ASSERT_TRUE(format == 0 || format == 1);
    const auto lang = config->applang();
    ASSERT_TRUE(lang == "cz" || lang == "en") << lang;
  }
  writer.join();
}

} // namespace

// The process locale follows the environment in the desktop program; the stored colour must not.
class ColourTextLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(ColourTextLocale, ColourTextIsTheSameUnderEveryLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
      << GetParam() << " is missing; scripts/install-deps.sh generates it";
  const std::string half = ConfigObject::formatColorComponent(0.5);
  const std::string white = ConfigObject::formatColorComponent(255.0);
  const double readBack = ConfigObject::parseColorComponent(std::string("0.500000"));
  const double earlierComma = ConfigObject::parseColorComponent(std::string("0,250000"));
  const double spaced = ConfigObject::parseColorComponent(std::string(" +0.75"));
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(half, "0.500000");
  EXPECT_EQ(white, "255.000000");
  EXPECT_EQ(readBack, 0.5);
  EXPECT_EQ(earlierComma, 0.25);
  EXPECT_EQ(spaced, 0.75);
}

INSTANTIATE_TEST_SUITE_P(Locales, ColourTextLocale, ::testing::Values("C", "de_DE.UTF-8"),
                         [](const auto& testInfo) {
                           std::string name = testInfo.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

namespace {

// Stored integers of the two options, as every version wrote and read them.
TEST(StoredOptions, ChoicesConvertBothWaysAndUnknownIntegersTakeTheOldReading) {
  for (const RecordMode mode : {RecordMode::Automatic, RecordMode::Manual})
    EXPECT_EQ(ConfigObject::recordModeFromStored(ConfigObject::storedValue(mode)), mode);
  for (const AudioFormat format : {AudioFormat::Wav, AudioFormat::Mp3, AudioFormat::Opus, AudioFormat::Flac})
    EXPECT_EQ(ConfigObject::audioFormatFromStored(ConfigObject::storedValue(format)), format);
  EXPECT_EQ(ConfigObject::storedValue(RecordMode::Automatic), 0);
  EXPECT_EQ(ConfigObject::storedValue(RecordMode::Manual), 1);
  EXPECT_EQ(ConfigObject::storedValue(AudioFormat::Wav), 0);
  EXPECT_EQ(ConfigObject::storedValue(AudioFormat::Mp3), 1);
  EXPECT_EQ(ConfigObject::storedValue(AudioFormat::Opus), 2);
  EXPECT_EQ(ConfigObject::storedValue(AudioFormat::Flac), 3);

  const std::pair<std::int64_t, RecordMode> modes[] = {
      {0, RecordMode::Automatic}, {1, RecordMode::Manual}, {2, RecordMode::Manual}, {-1, RecordMode::Manual}};
  for (const auto& [stored, mode] : modes)
    EXPECT_EQ(ConfigObject::recordModeFromStored(stored), mode) << stored;
  const std::pair<std::int64_t, AudioFormat> formats[] = {{0, AudioFormat::Wav},  {1, AudioFormat::Mp3},
                                                          {2, AudioFormat::Opus}, {3, AudioFormat::Flac},
                                                          {4, AudioFormat::Wav},  {-1, AudioFormat::Wav}};
  for (const auto& [stored, format] : formats)
    EXPECT_EQ(ConfigObject::audioFormatFromStored(stored), format) << stored;
}

TEST(StoredOptions, TypedSettersWriteTheStoredIntegers) {
  FixedSystemInfo info;
  TempDir dir;
  info.documents = dir.path();
  ConfigObject config(std::make_shared<MemoryPreferencesStore>(), info);
  config.setRecordMode(RecordMode::Manual);
  config.setAudioFormat(AudioFormat::Wav);
  EXPECT_EQ(config.recordModeValue(), PrefValue{std::int64_t{1}});
  EXPECT_EQ(config.AudioFormatValue(), PrefValue{std::int64_t{0}});
  config.setRecordMode(PrefValue{std::string("7")});
  EXPECT_EQ(config.recordMode(), RecordMode::Manual);
}

} // namespace
