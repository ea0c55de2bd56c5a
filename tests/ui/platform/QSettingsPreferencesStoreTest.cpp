/*
 * Tests the QSettings-backed preference store against a settings file in a temporary folder.
 * Values are written, the store is destroyed, and a fresh store on the same file must read back
 * each value in the kind it was written in. Registered defaults answer reads but never reach the
 * file. ConfigObject settings saved in one run are read in the next.
 */
#include "platform/QSettingsPreferencesStore.h"
#include "config/ConfigKeys.h"
#include "config/ConfigObject.h"
#include "support/FixedSystemInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(QSettingsPreferencesStore, ValuesSurviveAReopenInTheKindTheyWereWritten) {
  TempDir dir;
  const QString file = QString::fromStdString(dir.file("settings.conf"));
  {
    QSettingsPreferencesStore store(file);
    store.setValue("bool", true);
    store.setValue("int", std::int64_t{1});
    store.setValue("color", std::string("0.300000"));
    store.setValue("path", std::string("/home/ann/rec/"));
    // synchronize() writes the file before the store closes, so the reopened store reads from
    // disk.
    store.synchronize();
  }
  QSettingsPreferencesStore reopened(file);
  EXPECT_EQ(reopened.value("bool"), PrefValue{true});
  EXPECT_EQ(reopened.value("int"), PrefValue{std::int64_t{1}});
  EXPECT_EQ(reopened.value("color"), PrefValue{std::string("0.300000")});
  EXPECT_EQ(reopened.value("path"), PrefValue{std::string("/home/ann/rec/")});
  // A key that was never written, nor registered as a default, gives an empty value.
  EXPECT_FALSE(reopened.value("missing").has_value());
}

TEST(QSettingsPreferencesStore, RegisteredDefaultsAnswerButAreNeverWritten) {
  TempDir dir;
  const QString file = QString::fromStdString(dir.file("settings.conf"));
  {
    QSettingsPreferencesStore store(file);
    store.registerDefaults({{"k", std::int64_t{7}}});
    EXPECT_EQ(store.value("k"), PrefValue{std::int64_t{7}});
    // A written value takes precedence over the registered default.
    store.setValue("k", std::int64_t{8});
    EXPECT_EQ(store.value("k"), PrefValue{std::int64_t{8}});
    store.registerDefaults({{"only-default", true}});
    store.synchronize();
  }
  QSettingsPreferencesStore reopened(file);
  EXPECT_EQ(reopened.value("k"), PrefValue{std::int64_t{8}});
  // The default registered in the first store is absent after the reopen, because defaults are
  // never written to the file.
  EXPECT_FALSE(reopened.value("only-default").has_value());
}

TEST(QSettingsPreferencesStore, SettingsSavedByOneRunAreLoadedByTheNext) {
  TempDir dir;
  FixedSystemInfo info;
  info.documents = dir.file("Documents");
  const QString file = QString::fromStdString(dir.file("settings.conf"));
  {
    ConfigObject config(std::make_shared<QSettingsPreferencesStore>(file), info);
    config.setRecordMe(std::int64_t{0});
    config.setSave2Channel(std::int64_t{1});
    config.setAudioFormat(std::int64_t{0});
    config.setBgColorR(0.3);
    config.saveConfig();
  }
  ConfigObject config(std::make_shared<QSettingsPreferencesStore>(file), info);
  EXPECT_FALSE(config.recordMe());
  EXPECT_TRUE(config.save2Channel());
  EXPECT_EQ(prefAsInteger(config.AudioFormatValue()), 0);
  // recordPartner was never set, so the true it reads comes from ConfigObject's own defaults
  // rather than the file.
  EXPECT_TRUE(config.recordPartner());
  // Compared against 0.3 after rounding to float, so the colour channel passes through float
  // precision on its way to the file and back.
  EXPECT_EQ(config.bgColorR(), static_cast<double>(0.3f));
  // The record path was never set, so it is built from the fixed documents folder.
  EXPECT_EQ(config.recordPath(), info.documents + "/orvanerecord/");
}

} // namespace
