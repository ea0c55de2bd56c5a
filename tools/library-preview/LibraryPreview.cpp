// Renders the recordings list offscreen to PNG files, for a reviewer to look at: an empty library
// in each attach state, a library of a dozen recordings with flags and remarks (two of them the
// sides of one call), a selected card, the two dialogs, the search field in use and the list on a
// dark desktop theme with a dark window colour. Usage: orvane-library-preview OUT_DIR [en|zh]
#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventNames.h"
#include "library/LibraryView.h"
#include "library/RecordListModel.h"
#include "library/WindowColor.h"
#include "platform/QtMainQueue.h"
#include "util/Platform.h"
#include "util/SystemInfo.h"
#include "util/Workspace.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPalette>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {
class PreviewSystemInfo : public SystemInfo {
public:
  PreviewSystemInfo(std::string language, std::string documents)
      : m_language(std::move(language)), m_documents(std::move(documents)) {}
  std::vector<std::string> preferredLanguages() const override { return {m_language}; }
  std::string osProductVersion() const override { return "12\n"; }
  std::string documentsDirectory() const override { return m_documents; }

private:
  std::string m_language;
  std::string m_documents;
};

class SilentWorkspace : public Workspace {
public:
  bool openUrl(const std::string&) override { return true; }
  bool openFile(const std::string&) override { return true; }
  bool selectFile(const std::string&) override { return true; }
};

void settle(int ms = 150) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

bool save(QWidget& widget, const QString& path) {
  settle();
  const bool ok = widget.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

struct Sample {
  const char* partner;
  std::int64_t duration;
  double start;
  std::uint64_t flag;
  const char* remark;
};

void writeRecording(const std::string& path, const Sample& sample) {
  std::ofstream(path, std::ios::binary) << std::string(2048, '\0');
  TrailerBytes trailer = RecordTrailer::build("me.myself", sample.partner, sample.duration, sample.start);
  RecordTrailer::writeUInt64(trailer, TrailerLayout::kFlagOffset, sample.flag);
  RecordTrailer::writeText(trailer, TrailerLayout::kRemarkOffset, TrailerLayout::kRemarkSize, sample.remark);
  TrailerFile::addRecordHeader(path, trailer);
}

std::vector<Sample> samples(bool chinese) {
  const double day = 86400;
  const double base = 1733900000; // December 2024
  return {
      {"anna.k", 3725, base, 5, chinese ? "合同谈判 - 需要回电" : "Contract negotiation - call back"},
      {"echo123", 12, base - 0.2 * day, 0, ""},
      {"b.smith", 641, base - 0.9 * day, 1, ""},
      {"carol", 1984, base - 1.3 * day, 2, chinese ? "项目周会" : "Weekly project sync"},
      {"dmitri", 95, base - 2.1 * day, 0, ""},
      {"eva", 4410, base - 2.5 * day, 3, ""},
      {"frank", 300, base - 3.7 * day, 4, chinese ? "面试 第二轮" : "Interview, second round"},
      {"gina", 27, base - 4.2 * day, 0, ""},
      {"hugo", 90061, base - 5.0 * day, 0, ""},
      {"iris", 733, base - 6.4 * day, 5, ""},
      {"jon", 1500, base - 8.0 * day, 1, chinese ? "报价确认" : "Quote confirmed"},
      {"kim", 60, base - 9.9 * day, 0, ""},
  };
}

// A dark desktop theme: what the palette of a dark style gives every widget.
QPalette darkPalette() {
  QPalette palette;
  const QColor window(0x2b, 0x2b, 0x2e);
  const QColor base(0x1f, 0x1f, 0x22);
  const QColor text(0xe8, 0xe8, 0xea);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa6));
  palette.setColor(QPalette::Highlight, QColor(0x3d, 0x8e, 0xe6));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  return palette;
}
} // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: orvane-library-preview OUT_DIR [en|zh]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const bool chinese = argc > 2 && std::string(argv[2]) == "zh";
  const QString suffix = chinese ? QStringLiteral("-zh") : QStringLiteral("-en");
  QDir().mkpath(out);

  QTemporaryDir documents;
  PreviewSystemInfo systemInfo(chinese ? "zh-Hans" : "en-US", documents.path().toStdString());
  SilentWorkspace workspace;
  QtMainQueue mainQueue;
  Platform::setSystemInfo(&systemInfo);
  Platform::setWorkspace(&workspace);
  Platform::setMainQueue(&mainQueue);
  ConfigObject::setSharedStore(std::make_shared<MemoryPreferencesStore>());
  ConfigObject::shareObj();

  const QSize windowSize(700, 500);
  bool ok = true;
  AttachStatus attach = AttachStatus::NotAttached;
  bool running = false;
  auto services = [&](const std::string& folder) {
    LibraryView::Services s;
    s.recordPath = [folder] { return folder + "/"; };
    s.connectSkype = [] {};
    s.skypeLink = WelcomeView::SkypeLink{[&attach] { return attach; }, [&running] { return running; }};
    return s;
  };

  // Empty library: the welcome view in its states.
  {
    QTemporaryDir empty;
    LibraryView view(services(empty.path().toStdString()));
    view.setWindowTitle(QStringLiteral("Orvane Recorder"));
    view.resize(windowSize);
    view.show();
    settle();
    ok &= save(view, out + "/empty-library" + suffix + ".png");
    attach = AttachStatus::Attached;
    postEvent(EventName::AttachSkypeStatus,
              EventPayload{{EventKey::AttachStatus, attachStatusPayload(attach)}});
    ok &= save(view, out + "/welcome-attached" + suffix + ".png");
    attach = AttachStatus::NotAttached;
  }

  // A dozen recordings with flags and remarks; then one selected, then the dialogs.
  {
    QTemporaryDir library;
    const std::string folder = library.path().toStdString();
    int number = 0;
    for (const Sample& sample : samples(chinese)) {
      ++number;
      writeRecording(folder + "/call_" + std::to_string(number) + (number % 3 ? ".mp3" : ".wav"), sample);
    }
    // One call saved as one file per side.
    const double sidesStart = 1733900000 - 3.2 * 86400;
    writeRecording(folder + "/12_07_2024 07_00_00_me.mp3", {"lena", 845, sidesStart, 0, ""});
    writeRecording(folder + "/12_07_2024 07_00_00_part.mp3", {"lena", 845, sidesStart, 0, ""});
    LibraryView view(services(library.path().toStdString()));
    view.resize(windowSize);
    view.show();
    settle(400);
    ok &= save(view, out + "/library" + suffix + ".png");
    view.tableView()->setCurrentIndex(view.tableView()->model()->index(3, 0));
    ok &= save(view, out + "/selected-card" + suffix + ".png");

    postEvent(EventName::EditRecordRemark, EventPayload{{EventKey::Index, std::int64_t{3}}});
    settle();
    if (QMessageBox* box = view.openDialog()) {
      ok &= save(*box, out + "/remark-dialog" + suffix + ".png");
      box->reject();
    }
    settle();
    postEvent(EventName::DeleteRecord, EventPayload{{EventKey::Index, std::int64_t{3}}});
    settle();
    if (QMessageBox* box = view.openDialog()) {
      ok &= save(*box, out + "/delete-dialog" + suffix + ".png");
      box->reject();
    }
    settle();

    // The search field in use: a name in English, a weekday of the dates in Chinese.
    view.searchField()->setText(chinese ? QStringLiteral("星期三") : QStringLiteral("in"));
    ok &= save(view, out + "/search" + suffix + ".png");
    view.searchField()->clear();

    // A dark desktop theme with a dark window colour for the list.
    const QPalette lightPalette = QApplication::palette();
    QApplication::setPalette(darkPalette());
    ConfigObject& config = ConfigObject::shareObj();
    config.setBgColorR(0.13);
    config.setBgColorG(0.13);
    config.setBgColorB(0.15);
    postEvent(EventName::RecordColorChanged);
    view.tableView()->setCurrentIndex(view.tableView()->model()->index(3, 0));
    ok &= save(view, out + "/dark" + suffix + ".png");
    QApplication::setPalette(lightPalette);
  }
  return ok ? 0 : 1;
}
