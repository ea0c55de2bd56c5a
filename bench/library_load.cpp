// orvane-library-bench: the recordings library on a folder of many recordings.
//   orvane-library-bench [COUNT] [FOLDER]
// Writes COUNT recordings (a few KiB of audio and a trailer each, start times in random order) plus
// some files that are not recordings into FOLDER (default: a fresh temporary folder, removed at the
// end), then prints:
//   - the full load (RecordLibrary::loadFolder: listing, trailer reads, records, newest-first sort)
//     against a bare readdir + open + pread + close loop over the same folder (goal: at most 2x);
//   - the time from the end of the load until the list shows the cards (goal: at most 0.1 s);
//   - paints after scrolling, and the widgets the list holds (cards are painted, never widgets);
//   - searching as one types: per keystroke, the filter, the layout and the paint of the list
//     (goal: under 16 ms, one frame); the first keystroke apart (the texts are folded while idle).
#include "audio/RecordTrailer.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "library/LibraryView.h"
#include "library/RecordLibrary.h"
#include "library/RecordListModel.h"
#include "platform/QtMainQueue.h"
#include "util/Platform.h"
#include "util/SystemInfo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class BenchSystemInfo : public SystemInfo {
public:
  explicit BenchSystemInfo(std::string documents) : m_documents(std::move(documents)) {}
  std::vector<std::string> preferredLanguages() const override { return {"en-US"}; }
  std::string osProductVersion() const override { return "12\n"; }
  std::string documentsDirectory() const override { return m_documents; }

private:
  std::string m_documents;
};

bool writeFile(const std::string& path, const std::vector<char>& audio, const TrailerBytes* trailer) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return false;
  bool ok = ::write(fd, audio.data(), audio.size()) == static_cast<ssize_t>(audio.size());
  if (trailer)
    ok = ok && ::write(fd, trailer->data(), trailer->size()) == static_cast<ssize_t>(trailer->size());
  return ::close(fd) == 0 && ok;
}

bool makeFolder(const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  std::mt19937 random(7);
  std::vector<char> audio(4096);
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] = static_cast<char>(random());
  for (int i = 0; i < count; ++i) {
    const double start = 1.4e9 + static_cast<double>(random() % 300000000u);
    TrailerBytes trailer = RecordTrailer::build("bench.me", "partner" + std::to_string(i % 97),
                                                static_cast<std::int64_t>(random() % 7200), start);
    // Every fifth with a remark: taller cards, and more text to search.
    if (i % 5 == 0)
      RecordTrailer::writeText(trailer, TrailerLayout::kRemarkOffset, TrailerLayout::kRemarkSize,
                               "Quarterly review " + std::to_string(i % 13) + " – Müller & Zoë");
    const std::string name = folder + "/rec_" + std::to_string(i) + (i % 2 ? ".mp3" : ".wav");
    if (!writeFile(name, audio, &trailer))
      return false;
  }
  // A few entries the library skips.
  for (int i = 0; i < count / 100; ++i)
    writeFile(folder + "/notes_" + std::to_string(i) + ".txt", audio, nullptr);
  std::filesystem::create_directories(folder + "/temp");
  return true;
}

// The least a loader must do: list the folder and read each file's last 813 bytes.
std::size_t bareLoop(const std::string& folder) {
  std::size_t found = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return 0;
  unsigned char trailer[TrailerLayout::kSize];
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    const std::string path = folder + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
      continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size >= static_cast<off_t>(sizeof trailer) &&
        ::pread(fd, trailer, sizeof trailer, info.st_size - static_cast<off_t>(sizeof trailer)) ==
            static_cast<ssize_t>(sizeof trailer) &&
        std::memcmp(trailer, "OV10", 5) == 0)
      ++found;
    ::close(fd);
  }
  ::closedir(dir);
  return found;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
} // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const bool ownFolder = argc <= 2;
  const std::string folder = ownFolder ? std::filesystem::temp_directory_path().string() +
                                             "/orvane-library-bench-" + std::to_string(::getpid())
                                       : std::string(argv[2]);
  std::printf("Writing %d recordings into %s ...\n", count, folder.c_str());
  if (!makeFolder(folder, count)) {
    std::fprintf(stderr, "cannot write the folder\n");
    return 1;
  }

  // Warm cache for both: each is run several times, alternating, and the median is kept.
  constexpr int kRounds = 7;
  std::vector<double> bare, library;
  std::size_t bareFound = 0, libraryFound = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    bareFound = bareLoop(folder);
    bare.push_back(msSince(start));
    start = Clock::now();
    libraryFound = RecordLibrary::loadFolder(folder).size();
    library.push_back(msSince(start));
  }
  const double bareMs = median(bare);
  const double libraryMs = median(library);
  std::printf("\n== Full load of %d recordings (median of %d, warm cache)\n", count, kRounds);
  std::printf("%-48s %9.1f ms  (%zu trailers)\n", "bare readdir + open + pread + close", bareMs, bareFound);
  std::printf("%-48s %9.1f ms  (%zu records, sorted)\n", "RecordLibrary::loadFolder", libraryMs,
              libraryFound);
  std::printf("  library / bare: %.2fx (goal <= 2)\n", libraryMs / bareMs);

  BenchSystemInfo systemInfo(folder + "/documents");
  QtMainQueue mainQueue;
  Platform::setSystemInfo(&systemInfo);
  Platform::setMainQueue(&mainQueue);
  ConfigObject::setSharedStore(std::make_shared<MemoryPreferencesStore>());
  ConfigObject::shareObj();
  LibraryView::Services services;
  services.recordPath = [folder] { return folder + "/"; };
  services.connectSkype = [] {};
  services.skypeLink = WelcomeView::SkypeLink{[] { return AttachStatus::NotAttached; }, [] { return false; }};

  std::printf("\n== The list on the main thread\n");
  LibraryView controller(services);
  controller.resize(700, 500);
  controller.show();
  QCoreApplication::processEvents();
  const auto loadStart = Clock::now();
  controller.library().waitForLoading();
  const double threadMs = msSince(loadStart);
  // From here the loaded list waits in the main queue: hand-over, model reset, layout and the
  // first paint of the visible cards.
  const auto shownStart = Clock::now();
  while (controller.model()->rowCount() != static_cast<int>(libraryFound))
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  // The view lays its rows out on its next turn of the event loop; the cards are shown once a paint
  // draws them.
  QImage first;
  int inked = 0;
  for (int turn = 0; turn < 1000 && inked == 0; ++turn) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    first = controller.tableView()->viewport()->grab().toImage();
    inked = 0;
    for (int y = 0; y < first.height(); ++y)
      for (int x = 0; x < first.width(); ++x)
        inked += first.pixel(x, y) != first.pixel(first.width() - 1, first.height() - 1);
  }
  const double shownMs = msSince(shownStart);
  std::printf("%-48s %9.1f ms\n", "loading thread (main thread free meanwhile)", threadMs);
  std::printf("%-48s %9.1f ms  (goal <= 100)\n", "load finished -> cards painted", shownMs);

  QScrollBar* scroll = controller.tableView()->verticalScrollBar();
  std::vector<double> paints;
  for (int step = 0; step < 50; ++step) {
    scroll->setValue(scroll->maximum() * step / 49);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const auto start = Clock::now();
    controller.tableView()->viewport()->grab();
    paints.push_back(msSince(start));
  }
  std::printf("%-48s %9.2f ms  (median of 50 positions)\n", "paint after a scroll", median(paints));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::printf("%-48s %9d\n", "pixels drawn by the first paint", inked);
  std::printf("%-48s %9d\n", "widgets inside the list",
              static_cast<int>(controller.tableView()->viewport()->findChildren<QWidget*>().size()));

  // Searching: each keystroke changes the field's text; the time runs until the list is filtered,
  // laid out and painted again.
  std::printf("\n== Search as you type (%d recordings)\n", count);
  QLineEdit* field = controller.searchField();
  auto keystroke = [&](const QString& text) {
    const auto start = Clock::now();
    field->setText(text);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    controller.tableView()->viewport()->grab();
    return msSince(start);
  };
  const double firstMs = keystroke(QStringLiteral("m"));
  keystroke(QString());
  const QStringList typed{"p",
                          "pa",
                          "par",
                          "part",
                          "partn",
                          "partne",
                          "partner",
                          "partner4",
                          "partner42",
                          "partner4",
                          "partner",
                          "",
                          "m",
                          "mu",
                          "mül",
                          "müll",
                          "z",
                          "zo",
                          "zoe",
                          "quart",
                          "2019",
                          "",
                          "nothing like this",
                          ""};
  std::vector<double> strokes;
  double slowest = 0;
  QString slowestText;
  for (int round = 0; round < 5; ++round) {
    for (const QString& text : typed) {
      strokes.push_back(keystroke(text));
      if (strokes.back() > slowest) {
        slowest = strokes.back();
        slowestText = text;
      }
    }
  }
  std::printf("%-48s %9.2f ms\n", "first keystroke (texts folded while idle)", firstMs);
  std::printf("%-48s %9.2f ms  (goal < 16)\n", "keystroke, median", median(strokes));
  std::vector<double> sorted = strokes;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%-48s %9.2f ms  (goal < 16)\n", "keystroke, 90th percentile", sorted[sorted.size() * 9 / 10]);
  std::printf("%-48s %9.2f ms  (goal < 16; the text \"%s\")\n", "keystroke, slowest", slowest,
              qPrintable(slowestText));

  if (ownFolder)
    std::filesystem::remove_all(folder);
  return 0;
}
