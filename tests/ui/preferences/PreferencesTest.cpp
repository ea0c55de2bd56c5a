#include "config/ConfigKeys.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "preferences/AboutPreferencesPage.h"
#include "preferences/PreferencesWindow.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/RecordingPreferencesPage.h"
#include "preferences/SaveLayoutChoice.h"
#include "support/FixedSystemInfo.h"
#include "support/RecordingWorkspace.h"
#include "support/TempDir.h"
#include "ui/UiTestSupport.h"
#include "util/Platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

class Preferences : public ::testing::Test {
protected:
  void SetUp() override {
    info.documents = dir.file("Documents");
    Platform::setWorkspace(&workspace);
    colorEvents = center.addObserver(EventName::RecordColorChanged, [this](const EventPayload& payload) {
      EXPECT_TRUE(payload.empty());
      ++colorChanges;
    });
  }
  void TearDown() override { Platform::setWorkspace(nullptr); }

  ConfigObject& config() {
    if (!m_config)
      m_config = std::make_unique<ConfigObject>(store, info);
    return *m_config;
  }
  std::string defaultFolder() const { return info.documents + "/orvanerecord/"; }
  PrefValue stored(const char* key) const { return store->written().at(key); }

  TempDir dir;
  FixedSystemInfo info;
  RecordingWorkspace workspace;
  std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
  EventCenter center;
  EventObserver colorEvents;
  int colorChanges = 0;

private:
  std::unique_ptr<ConfigObject> m_config;
};

TEST_F(Preferences, RecordingPageShowsTheDefaultsOfAnEmptyStore) {
  RecordingPreferencesPage page(config(), center, {});
  EXPECT_TRUE(page.recordMe()->isChecked());
  EXPECT_TRUE(page.recordPartner()->isChecked());
  EXPECT_TRUE(page.layoutButton(SaveLayout::MixedFile)->isChecked());
  EXPECT_FALSE(page.layoutButton(SaveLayout::TwoChannelFile)->isChecked());
  EXPECT_FALSE(page.layoutButton(SaveLayout::FilePerSide)->isChecked());
  EXPECT_EQ(page.recordMode()->currentText(), "Auto");
  EXPECT_EQ(page.audioFormat()->currentText(), "MP3 audio Format");
  EXPECT_EQ(page.tfFilePath()->text().toStdString(), defaultFolder());
  EXPECT_EQ(page.recordMe()->text(), "Record my voice");
  EXPECT_EQ(page.resetConfigBtn()->text(), "Default Settings");
  EXPECT_EQ(page.lbCallSource()->text(), "Record calls of");
  ASSERT_EQ(page.callSource()->count(), 3);
  EXPECT_EQ(page.callSource()->itemText(0), "The chat client only");
  EXPECT_EQ(page.callSource()->itemText(1), "Other applications only (sound server)");
  EXPECT_EQ(page.callSource()->itemText(2), "The chat client and other applications");
  EXPECT_EQ(page.callSource()->currentIndex(), 2);
  EXPECT_EQ(page.lbCallApps()->text(), "Watched applications:");
  EXPECT_EQ(page.callApps()->text().toStdString(), ConfigObject::defaultCallApps());
  EXPECT_EQ(page.callAppsDefault()->text(), "Default List");
  EXPECT_TRUE(page.callApps()->toolTip().contains(QStringLiteral("commas")));
}

TEST_F(Preferences, OptionsChangeMemoryOnlyAndDoNotInfluenceEachOther) {
  RecordingPreferencesPage page(config(), center, {});
  page.recordMe()->click();
  page.layoutButton(SaveLayout::TwoChannelFile)->click(); // off while a side is off: no effect
  page.recordMe()->click();
  page.layoutButton(SaveLayout::TwoChannelFile)->click();
  page.audioFormat()->setCurrentIndex(0);
  page.AudioFormatAction();
  page.recordMode()->setCurrentIndex(1);
  page.recordModeAction();

  EXPECT_EQ(config().recordMeValue(), PrefValue{std::int64_t{1}});
  EXPECT_TRUE(config().recordPartner());
  EXPECT_EQ(config().mix2OneFileValue(), PrefValue{std::int64_t{1}});
  EXPECT_EQ(config().save2ChannelValue(), PrefValue{std::int64_t{1}});
  EXPECT_EQ(config().AudioFormatValue(), PrefValue{std::int64_t{0}});
  EXPECT_EQ(config().recordModeValue(), PrefValue{std::int64_t{1}});
  EXPECT_TRUE(store->written().empty());
  EXPECT_EQ(colorChanges, 0);
}

TEST(SaveLayoutChoice, ThreeLayoutsOverTheTwoStoredSwitches) {
  using S = SaveLayoutChoice::Switches;
  // Every stored pair reads as one layout.
  const struct {
    S stored;
    SaveLayout layout;
  } reads[] = {
      {{true, false}, SaveLayout::MixedFile},
      {{true, true}, SaveLayout::TwoChannelFile},
      {{false, false}, SaveLayout::FilePerSide},
      {{false, true}, SaveLayout::FilePerSide},
  };
  for (const auto& c : reads)
    EXPECT_EQ(SaveLayoutChoice::fromSwitches(c.stored), c.layout)
        << c.stored.mixToOneFile << c.stored.twoChannels;

  // Every layout, chosen over every stored pair, writes its own switches and reads back as itself.
  const struct {
    SaveLayout layout;
    S fromMixedAndOneChannel;
    S fromSeparateWithTwoChannels;
  } writes[] = {
      {SaveLayout::MixedFile, {true, false}, {true, false}},
      {SaveLayout::TwoChannelFile, {true, true}, {true, true}},
      {SaveLayout::FilePerSide, {false, false}, {false, true}},
  };
  for (const auto& c : writes) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    EXPECT_EQ(SaveLayoutChoice::switchesFor(c.layout, {true, false}), c.fromMixedAndOneChannel);
    EXPECT_EQ(SaveLayoutChoice::switchesFor(c.layout, {false, true}), c.fromSeparateWithTwoChannels);
    for (const S current : {S{true, false}, S{true, true}, S{false, false}, S{false, true}})
      EXPECT_EQ(SaveLayoutChoice::fromSwitches(SaveLayoutChoice::switchesFor(c.layout, current)), c.layout);
  }
}

TEST_F(Preferences, TheLayoutChoiceShowsAndWritesTheTwoKeys) {
  const struct {
    bool mix, twoChannels;
    SaveLayout shown;
  } cases[] = {
      {true, false, SaveLayout::MixedFile},
      {true, true, SaveLayout::TwoChannelFile},
      {false, true, SaveLayout::FilePerSide},
      {false, false, SaveLayout::FilePerSide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shown));
    config().setMix2OneFile(std::int64_t{c.mix});
    config().setSave2Channel(std::int64_t{c.twoChannels});
    RecordingPreferencesPage page(config(), center, {});
    for (SaveLayout layout : {SaveLayout::MixedFile, SaveLayout::TwoChannelFile, SaveLayout::FilePerSide})
      EXPECT_EQ(page.layoutButton(layout)->isChecked(), layout == c.shown);
  }
  RecordingPreferencesPage page(config(), center, {});
  const struct {
    SaveLayout clicked;
    bool mix, twoChannels;
  } clicks[] = {
      {SaveLayout::TwoChannelFile, true, true},
      {SaveLayout::FilePerSide, false, true},
      {SaveLayout::MixedFile, true, false},
      {SaveLayout::FilePerSide, false, false},
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(static_cast<int>(c.clicked));
    page.layoutButton(c.clicked)->click();
    EXPECT_EQ(config().mix2OneFile(), c.mix);
    EXPECT_EQ(config().save2Channel(), c.twoChannels);
  }
}

TEST_F(Preferences, NotificationsAreOnByDefaultAndTheBoxTurnsThemOff) {
  RecordingPreferencesPage page(config(), center, {});
  EXPECT_TRUE(page.notifications()->isChecked());
  EXPECT_EQ(page.notifications()->text().toStdString(),
            "Notify me when a recording is saved or cannot be saved");
  page.notifications()->click();
  EXPECT_FALSE(config().notifications());
  config().saveConfig();
  EXPECT_FALSE(prefAsBool(stored(ConfigKey::Notifications)));
  page.notifications()->click();
  EXPECT_TRUE(config().notifications());

  config().setApplang("cz");
  RecordingPreferencesPage chinese(config(), center, {});
  EXPECT_EQ(chinese.notifications()->text().toStdString(), "录音保存成功或失败时通知我");
  config().setApplang("en");
}

TEST_F(Preferences, BothSidesCannotBeSwitchedOff) {
  RecordingPreferencesPage page(config(), center, {});
  QCheckBox* sides[] = {page.recordMe(), page.recordPartner()};
  for (int off = 0; off < 2; ++off) {
    QCheckBox* first = sides[off];
    QCheckBox* other = sides[1 - off];
    first->click();
    EXPECT_FALSE(first->isChecked());
    // The side left is the only one: it cannot be clicked off, and the layout does not apply.
    EXPECT_FALSE(other->isEnabled());
    EXPECT_EQ(other->toolTip().toStdString(), "At least one side of a call is recorded.");
    EXPECT_FALSE(page.layoutButton(SaveLayout::MixedFile)->isEnabled());
    other->click();
    EXPECT_TRUE(other->isChecked());
    // Switched off by other means (a key, an accessibility tool), it comes back on.
    other->setChecked(false);
    off == 0 ? page.recordPartnerAction() : page.recordMeAction();
    EXPECT_TRUE(other->isChecked());
    EXPECT_TRUE(config().recordMe() || config().recordPartner());
    first->click();
    EXPECT_TRUE(config().recordMe());
    EXPECT_TRUE(config().recordPartner());
    EXPECT_TRUE(other->isEnabled());
    EXPECT_TRUE(page.layoutButton(SaveLayout::MixedFile)->isEnabled());
  }

  // Settings with both off show, and hold, both on.
  config().setRecordMe(std::int64_t{0});
  config().setRecordPartner(std::int64_t{0});
  RecordingPreferencesPage loaded(config(), center, {});
  EXPECT_TRUE(loaded.recordMe()->isChecked());
  EXPECT_TRUE(loaded.recordPartner()->isChecked());
  EXPECT_TRUE(config().recordMe() && config().recordPartner());
}

TEST_F(Preferences, EveryOutputFormatIsOfferedAndKeptAsItsStoredInteger) {
  const struct {
    AudioFormat format;
    const char* text;
  } formats[] = {{AudioFormat::Wav, "PCM wave Format"},
                 {AudioFormat::Mp3, "MP3 audio Format"},
                 {AudioFormat::Opus, "Opus audio Format"},
                 {AudioFormat::Flac, "FLAC lossless Format"}};
  RecordingPreferencesPage page(config(), center, {});
  ASSERT_EQ(page.audioFormat()->count(), 4);
  for (const auto& f : formats) {
    const int index = static_cast<int>(ConfigObject::storedValue(f.format));
    EXPECT_EQ(page.audioFormat()->itemText(index), f.text);
    page.audioFormat()->setCurrentIndex(index);
    page.AudioFormatAction();
    EXPECT_EQ(config().audioFormat(), f.format) << f.text;
    // A page opened on the setting shows it.
    RecordingPreferencesPage reopened(config(), center, {});
    EXPECT_EQ(reopened.audioFormat()->currentText(), f.text);
  }
}

// Types into a line edit as a user does (key events, so the edit signals of a user arrive).
void typeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &press);
  }
}

// The call controls show what the store holds, change the settings in memory as the user picks and
// types, and the window's close stores them.
TEST_F(Preferences, CallSourceAndWatchedApplicationsReadAndWriteTheirKeys) {
  struct Case {
    const char* name;
    PrefValue storedSource; // what the store holds before the page opens
    const char* storedApps;
    int shownSource;
    std::function<void(RecordingPreferencesPage&)> act;
    std::int64_t savedSource;
    std::string savedApps; // "DEFAULT": the default list
  };
  const std::string defaults = ConfigObject::defaultCallApps();
  const Case cases[] = {
      {"stored as they are", std::int64_t{0}, "Mumble", 0, [](RecordingPreferencesPage&) {}, 0, "Mumble"},
      {"unknown source shows the default", std::int64_t{9}, "Mumble", 2, [](RecordingPreferencesPage&) {}, 2,
       "Mumble"},
      {"text from an INI file", std::string("1"), "", 1, [](RecordingPreferencesPage&) {}, 1, ""},
      {"pick applications only", std::int64_t{2}, "Mumble", 2,
       [](RecordingPreferencesPage& page) {
         page.callSource()->setCurrentIndex(1);
         page.callSourceAction();
       },
       1, "Mumble"},
      {"pick the client only", std::int64_t{1}, "Mumble", 1,
       [](RecordingPreferencesPage& page) {
         page.callSource()->setCurrentIndex(0);
         page.callSourceAction();
       },
       0, "Mumble"},
      {"type a list", std::int64_t{2}, "Mumble", 2,
       [](RecordingPreferencesPage& page) { typeInto(page.callApps(), QStringLiteral("Jami, *")); }, 2,
       "Jami, *"},
      {"default list back", std::int64_t{2}, "Mumble", 2,
       [](RecordingPreferencesPage& page) { page.callAppsDefault()->click(); }, 2, "DEFAULT"},
      {"type, then default", std::int64_t{0}, "Mumble", 0,
       [](RecordingPreferencesPage& page) {
         typeInto(page.callApps(), QStringLiteral("x"));
         page.callAppsDefault()->click();
       },
       0, "DEFAULT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<MemoryPreferencesStore>();
    store->setValue(ConfigKey::CallSource, c.storedSource);
    store->setValue(ConfigKey::CallApps, std::string(c.storedApps));
    ConfigObject settings(store, info);
    PreferencesWindowController controller(settings, center);
    controller.window()->show();
    auto pages = controller.window()->findChildren<RecordingPreferencesPage*>();
    ASSERT_EQ(pages.size(), 1);
    RecordingPreferencesPage& page = *pages.front();
    EXPECT_EQ(page.callSource()->currentIndex(), c.shownSource);
    EXPECT_EQ(page.callApps()->text().toStdString(), c.storedApps);
    c.act(page);
    const std::string expectedApps = c.savedApps == "DEFAULT" ? defaults : c.savedApps;
    EXPECT_EQ(page.callApps()->text().toStdString(), expectedApps);
    // Memory at once, the store only when the window closes.
    EXPECT_EQ(static_cast<std::int64_t>(settings.callSource()), c.savedSource);
    EXPECT_EQ(settings.callApps(), expectedApps);
    EXPECT_TRUE(controller.window()->close());
    EXPECT_EQ(stored(ConfigKey::CallSource), PrefValue{c.savedSource});
    EXPECT_EQ(stored(ConfigKey::CallApps), PrefValue{expectedApps});
  }
}

TEST_F(Preferences, ResetPutsTheCallSettingsBack) {
  config().setCallSource(CallSource::ClientOnly);
  config().setCallApps("Mumble");
  RecordingPreferencesPage page(config(), center, {});
  ASSERT_EQ(page.callSource()->currentIndex(), 0);
  page.resetConfigBtn()->click();
  EXPECT_EQ(page.callSource()->currentIndex(), 2);
  EXPECT_EQ(page.callApps()->text().toStdString(), ConfigObject::defaultCallApps());
  EXPECT_EQ(stored(ConfigKey::CallSource), PrefValue{std::int64_t{2}});
  EXPECT_EQ(stored(ConfigKey::CallApps), PrefValue{ConfigObject::defaultCallApps()});
}

TEST_F(Preferences, ChosenFolderIsShownAsChosenAndStoredAtOnceWithItsSlash) {
  RecordingPreferencesPage page(config(), center, {});
  const std::string chosen = dir.file("Calls");
  page.setFolderChooser([&](QWidget*, const QString& current) {
    EXPECT_EQ(current.toStdString(), defaultFolder());
    return QString::fromStdString(chosen);
  });
  page.chooseRecordPath()->click();
  EXPECT_EQ(page.tfFilePath()->text().toStdString(), chosen);
  EXPECT_EQ(config().recordPath(), chosen + "/");
  EXPECT_EQ(stored(ConfigKey::RecordPath), PrefValue{chosen + "/"});

  // Cancelling changes nothing.
  page.setFolderChooser([](QWidget*, const QString&) { return QString(); });
  page.chooseRecordPath()->click();
  EXPECT_EQ(page.tfFilePath()->text().toStdString(), chosen);
  EXPECT_EQ(config().recordPath(), chosen + "/");
}

TEST_F(Preferences, FolderTheClientCannotWriteIntoIsRefusedWithAMessage) {
  struct Case {
    std::vector<std::string> languages;
    std::string folder;
    const char* message; // the start of the message
  };
  const Case cases[] = {
      {{"en-US"}, "Calls", "Skype cannot save recordings in this folder."},
      {{"en-US"}, dir.file("two\nlines"), "Skype cannot save recordings in this folder."},
      {{"en-US"}, dir.file("say \"hi\""), "Skype cannot save recordings in this folder."},
      {{"zh-Hans"}, dir.file("bell\a"), "Skype无法在此文件夹中保存录音。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    info.languages = c.languages;
    store = std::make_shared<MemoryPreferencesStore>();
    ConfigObject settings(store, info);
    QWidget window;
    auto* page = new RecordingPreferencesPage(settings, center, {}, &window);
    page->setFolderChooser([&](QWidget*, const QString&) { return QString::fromStdString(c.folder); });
    page->chooseRecordPath()->click();

    EXPECT_EQ(settings.recordPath(), defaultFolder());
    EXPECT_EQ(page->tfFilePath()->text().toStdString(), defaultFolder());
    EXPECT_EQ(store->written().count(ConfigKey::RecordPath), 0u);
    const auto alerts = page->findChildren<QMessageBox*>(QStringLiteral("unusableFolderAlert"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.front()->text().startsWith(QString::fromUtf8(c.message)))
        << alerts.front()->text().toStdString();
    EXPECT_EQ(alerts.front()->informativeText().toStdString(), c.folder);
    ASSERT_EQ(alerts.front()->buttons().size(), 1);
    EXPECT_FALSE(alerts.front()->buttons().front()->text().isEmpty());
    alerts.front()->buttons().front()->click();
  }
}

TEST_F(Preferences, ResetShowsAndStoresTheDefaultsAndRepaintsTheList) {
  config().setRecordMe(std::int64_t{0});
  config().setAudioFormat(std::int64_t{0});
  config().setBgColorR(0.2);
  RecordingPreferencesPage page(config(), center, {});
  ASSERT_FALSE(page.recordMe()->isChecked());

  page.resetConfigBtn()->click();
  EXPECT_TRUE(page.recordMe()->isChecked());
  EXPECT_EQ(page.audioFormat()->currentIndex(), 1);
  EXPECT_EQ(config().bgColorR(), 255.0);
  EXPECT_EQ(stored(ConfigKey::RecordMe), PrefValue{true});
  EXPECT_EQ(stored(ConfigKey::AudioFormat), PrefValue{std::int64_t{1}});
  EXPECT_EQ(stored(ConfigKey::BackgroundColorR), PrefValue{std::string("255.000000")});
  EXPECT_EQ(colorChanges, 1);
}

TEST_F(Preferences, ChineseTextsIncludingTheFormatNames) {
  info.languages = {"zh-Hans", "en-US"};
  RecordingPreferencesPage page(config(), center, {});
  EXPECT_EQ(page.recordMode()->itemText(0), "自动录音");
  EXPECT_EQ(page.recordMode()->itemText(1), "手动录音");
  EXPECT_EQ(page.audioFormat()->itemText(0), "PCM WAV 格式");
  EXPECT_EQ(page.audioFormat()->itemText(1), "MP3 音频格式");
  EXPECT_EQ(page.audioFormat()->itemText(2), "Opus 音频格式");
  EXPECT_EQ(page.audioFormat()->itemText(3), "FLAC 无损格式");
  EXPECT_EQ(page.lbFilePath()->text(), "录音文件存储位置");
  EXPECT_EQ(page.lbCallSource()->text(), "录制哪些通话");
  ASSERT_EQ(page.callSource()->count(), 3);
  EXPECT_EQ(page.callSource()->itemText(0), "仅聊天客户端");
  EXPECT_EQ(page.callSource()->itemText(1), "仅其他应用程序(声音服务器)");
  EXPECT_EQ(page.callSource()->itemText(2), "聊天客户端和其他应用程序");
  EXPECT_EQ(page.lbCallApps()->text(), "监视的应用程序:");
  EXPECT_EQ(page.callAppsDefault()->text(), "恢复默认列表");
  EXPECT_TRUE(page.callApps()->toolTip().contains(QStringLiteral("逗号")));

  AboutPreferencesPage about(config());
  EXPECT_EQ(about.version()->text(), "版本:1.0");
  EXPECT_EQ(about.visitWebButton()->text(), "访问网站");
  EXPECT_EQ(about.appTitle()->text(), "Orvane Recorder Linux 版");

  PreferencesWindowController window(config(), center);
  EXPECT_EQ(window.window()->windowTitle(), "首选项");
  window.showPreferencesPages(PreferencesWindowController::kAboutPage);
  EXPECT_EQ(window.window()->windowTitle(), "关于");
}

TEST_F(Preferences, AboutPageInEnglishOpensTheHomePage) {
  AboutPreferencesPage about(config());
  EXPECT_EQ(about.version()->text(), "Version: 1.0");
  EXPECT_EQ(about.appTitle()->text(), "Orvane Recorder for Linux");
  EXPECT_FALSE(about.copywrite()->text().isEmpty());
  about.visitWebButton()->click();
  ASSERT_EQ(workspace.requests().size(), 1u);
  EXPECT_EQ(workspace.requests().front().kind, "url");
  EXPECT_EQ(workspace.requests().front().target.substr(workspace.requests().front().target.size() - 4),
            "/mac");
}

TEST(PreferencesWindowSize, FrameRuleCutsToWholeNumbersAndAddsTheTitleBar) {
  EXPECT_EQ(PreferencesWindowController::frameForPage({100.7, 200.2}, 39.5, {500, 380.6}),
            QRect(100, 200, 500, 441));
  EXPECT_EQ(PreferencesWindowController::frameForPage({0, 0}, 0, {500.9, 380.6}), QRect(0, 0, 500, 402));
}

TEST_F(Preferences, PagesSwitchWithAFreshPageAndTheWindowKeepsItsSizeAndPlace) {
  PreferencesWindowController controller(config(), center);
  PreferencesWindow* window = controller.window();
  window->move(200, 150);
  window->show();
  ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
  EXPECT_EQ(controller.currentPageNumber(), 0);
  EXPECT_EQ(window->windowTitle(), "Preferences");
  const int toolbarHeight = static_cast<int>(controller.toolbarHeightForWindow(window));
  ASSERT_GT(toolbarHeight, 0);

  const QRect first = window->geometry();
  QWidget* recordingPage = controller.currentPage();
  EXPECT_EQ(first.height(), toolbarHeight + recordingPage->height());
  EXPECT_EQ(first.width(), recordingPage->width());

  controller.aboutPageAction()->trigger();
  QCoreApplication::processEvents();
  const QRect about = window->geometry();
  EXPECT_EQ(controller.currentPageNumber(), 1);
  EXPECT_EQ(window->windowTitle(), "About");
  EXPECT_EQ(about, first);
  EXPECT_LE(controller.currentPage()->height(), first.height() - toolbarHeight);

  // Showing page 0 again builds a new page that shows the settings as they are now.
  config().setRecordMe(std::int64_t{0});
  controller.recordingPageAction()->trigger();
  auto* page = qobject_cast<RecordingPreferencesPage*>(controller.currentPage());
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->recordMe()->isChecked());
  EXPECT_EQ(window->geometry(), first);

  controller.showPreferencesPages(7);
  EXPECT_EQ(controller.currentPageNumber(), 0);
}

TEST_F(Preferences, EscapeClosesTheWindowAndKeepsTheSettings) {
  PreferencesWindowController controller(config(), center);
  controller.window()->show();
  ASSERT_TRUE(waitUntil([&] { return controller.window()->isVisible(); }));
  bool closed = false;
  QObject::connect(&controller, &PreferencesWindowController::closed, [&] { closed = true; });
  auto* page = qobject_cast<RecordingPreferencesPage*>(controller.currentPage());
  ASSERT_NE(page, nullptr);
  page->layoutButton(SaveLayout::FilePerSide)->click();
  // From the focused control, as a user presses it.
  page->audioFormat()->setFocus();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(page->audioFormat(), &escape);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(controller.window()->isVisible());
  EXPECT_FALSE(prefAsBool(stored(ConfigKey::Mix2OneFile)));
}

TEST_F(Preferences, CancelInTheColourPanelRestoresTheColourAndOkKeepsIt) {
  config().setBgColorR(1.0);
  config().setBgColorG(1.0);
  config().setBgColorB(1.0);
  PreferencesWindowController controller(config(), center);
  auto* page = qobject_cast<RecordingPreferencesPage*>(controller.currentPage());
  ASSERT_NE(page, nullptr);
  page->btnBackgroundColor()->click();
  QColorDialog* panel = controller.colorPanel();
  ASSERT_TRUE(panel->isVisible());
  EXPECT_FALSE(panel->testOption(QColorDialog::NoButtons));

  panel->setCurrentColor(QColor::fromRgbF(0.25f, 0.5f, 1.0f));
  EXPECT_NEAR(config().bgColorR(), 0.25, 1e-3); // the list shows the pick at once
  panel->reject();
  EXPECT_NEAR(config().bgColorR(), 1.0, 1e-3);
  EXPECT_NEAR(config().bgColorG(), 1.0, 1e-3);
  EXPECT_NEAR(config().bgColorB(), 1.0, 1e-3);
  EXPECT_EQ(colorChanges, 2);

  page->btnBackgroundColor()->click();
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->currentColor(), QColor::fromRgbF(1.0f, 1.0f, 1.0f));
  panel->setCurrentColor(QColor::fromRgbF(0.0f, 0.5f, 0.0f));
  panel->accept();
  EXPECT_NEAR(config().bgColorR(), 0.0, 1e-3);
  EXPECT_NEAR(config().bgColorG(), 0.5, 1e-2);

  // Opened again and cancelled: back to the colour it was opened with, not the first one.
  page->btnBackgroundColor()->click();
  panel->setCurrentColor(QColor::fromRgbF(1.0f, 0.0f, 0.0f));
  panel->reject();
  EXPECT_NEAR(config().bgColorR(), 0.0, 1e-3);
  EXPECT_NEAR(config().bgColorG(), 0.5, 1e-2);
}

TEST_F(Preferences, EachPickedColourIsStoredInMemoryAndAnnounced) {
  PreferencesWindowController controller(config(), center);
  auto* page = qobject_cast<RecordingPreferencesPage*>(controller.currentPage());
  ASSERT_NE(page, nullptr);
  page->btnBackgroundColor()->click();
  QColorDialog* panel = controller.colorPanel();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(colorChanges, 0);

  panel->setCurrentColor(QColor::fromRgbF(0.25f, 0.5f, 1.0f));
  panel->setCurrentColor(QColor::fromRgbF(1.0f, 0.0f, 0.5f));
  EXPECT_EQ(colorChanges, 2);
  EXPECT_NEAR(config().bgColorR(), 1.0, 1e-3);
  EXPECT_NEAR(config().bgColorG(), 0.0, 1e-3);
  EXPECT_NEAR(config().bgColorB(), 0.5, 1e-2);
  EXPECT_TRUE(store->written().empty());
}

struct CloseCase {
  bool me, partner;
  bool mix, twoChannels;
  bool expectMe, expectPartner, expectMix, expectTwoChannels;
};

class PreferencesClose : public Preferences, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(PreferencesClose, MakesTheSidesConsistentAndSaves) {
  const CloseCase c = GetParam();
  PreferencesWindowController controller(config(), center);
  controller.window()->show();
  config().setRecordMe(std::int64_t{c.me});
  config().setRecordPartner(std::int64_t{c.partner});
  config().setMix2OneFile(std::int64_t{c.mix});
  config().setSave2Channel(std::int64_t{c.twoChannels});
  bool closed = false;
  QObject::connect(&controller, &PreferencesWindowController::closed, [&] { closed = true; });

  EXPECT_TRUE(controller.window()->close());
  EXPECT_TRUE(closed);
  EXPECT_EQ(prefAsBool(stored(ConfigKey::RecordMe)), c.expectMe);
  EXPECT_EQ(prefAsBool(stored(ConfigKey::RecordPartner)), c.expectPartner);
  EXPECT_EQ(prefAsBool(stored(ConfigKey::Mix2OneFile)), c.expectMix);
  EXPECT_EQ(prefAsBool(stored(ConfigKey::Save2Channel)), c.expectTwoChannels);
  EXPECT_EQ(config().mix2OneFile(), c.expectMix);
}

INSTANTIATE_TEST_SUITE_P(Rules, PreferencesClose,
                         ::testing::Values(
                             // Both off: both on, mixing as it was.
                             CloseCase{false, false, true, true, true, true, true, true},
                             CloseCase{false, false, false, true, true, true, false, true},
                             // Exactly one side: no mixing.
                             CloseCase{false, true, true, true, false, true, false, false},
                             CloseCase{true, false, true, false, true, false, false, false},
                             // Both on: saved as shown.
                             CloseCase{true, true, false, true, true, true, false, true}));

TEST_F(Preferences, OpenedModallyOnTheAboutPageAndGoneAfterClosing) {
  QPointer<PreferencesWindowController> controller = PreferencesWindowController::openModal(
      PreferencesWindowController::kAboutPage, config(), center, nullptr);
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->currentPageNumber(), 1);
  EXPECT_EQ(controller->window()->windowTitle(), "About");
  EXPECT_EQ(controller->window()->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(controller->window()->isVisible());
  controller->window()->close();
  EXPECT_TRUE(waitUntil([&] { return controller.isNull(); }));
  EXPECT_FALSE(store->written().empty());
}

} // namespace
