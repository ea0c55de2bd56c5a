#include "library/RecordLibrary.h"

#include "audio/TrailerFile.h"
#include "audio/TrailerLayout.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "library/RecordFlag.h"
#include "library/RecordTable.h"
#include "library/WaveformCache.h"
#include "util/Log.h"
#include "util/MainQueue.h"
#include "util/Utf8Text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace {
// The text after the name's last "." is "WAV", "MP3", "OPUS" or "FLAC" in any case.
bool hasRecordingExtension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot)
    return false;
  const std::size_t length = std::strlen(dot + 1);
  if (length != 3 && length != 4)
    return false;
  char upper[5] = {};
  for (std::size_t i = 0; i < length; ++i)
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(dot[1 + i])));
  for (const char* extension : {"WAV", "MP3", "OPUS", "FLAC"}) {
    if (std::strcmp(upper, extension) == 0)
      return true;
  }
  return false;
}

enum class EntryKind { RegularFile, Directory, Other };

// Follows symbolic links, as a file manager does; the entry's own type spares the stat call for
// plain files and directories. stat opens nothing, so a FIFO cannot block it.
EntryKind entryKind(const dirent& entry, const std::string& path) {
  if (entry.d_type == DT_DIR)
    return EntryKind::Directory;
  if (entry.d_type == DT_REG)
    return EntryKind::RegularFile;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return EntryKind::Other;
  if (S_ISDIR(info.st_mode))
    return EntryKind::Directory;
  return S_ISREG(info.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

class DirectoryReader {
public:
  explicit DirectoryReader(const std::string& path) : m_dir(::opendir(path.c_str())) {}
  ~DirectoryReader() {
    if (m_dir)
      ::closedir(m_dir);
  }
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;
  const dirent* next() { return m_dir ? ::readdir(m_dir) : nullptr; }

private:
  DIR* m_dir;
};

// Calls visit with the path of every regular file of the folder that is named as a recording.
template <typename Visit> void forEachRecordingFile(const std::string& folder, Visit visit) {
  if (folder.empty())
    return;
  // Names are appended to the folder as they are; a folder given without its final "/" gets one.
  const std::string base = folder.back() == '/' ? folder : folder + '/';
  DirectoryReader reader(base);
  while (const dirent* entry = reader.next()) {
    if (!hasRecordingExtension(entry->d_name))
      continue;
    const std::string path = base + entry->d_name;
    const EntryKind kind = entryKind(*entry, path);
    if (kind == EntryKind::Directory)
      continue;
    // Opening a FIFO or a device could block the load or read forever; only files are recordings.
    if (kind == EntryKind::Other) {
      logLine("Skipping " + path + ": not a regular file");
      continue;
    }
    visit(path);
  }
}

bool isInFolder(const std::string& path, const std::string& folder) {
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + '/';
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
         path.find('/', base.size()) == std::string::npos;
}
} // namespace

int FilesArraySortByDate(const RecordInfo& a, const RecordInfo& b) {
  const ExtendedFloat dateA = a.calldate();
  const ExtendedFloat dateB = b.calldate();
  if (dateB > dateA)
    return 1;
  if (dateA > dateB)
    return -1;
  return 0;
}

RecordLibrary::RecordLibrary(EventCenter& events, MainQueue& mainQueue, FolderProvider folder)
    : m_events(events), m_mainQueue(mainQueue), m_folder(std::move(folder)) {}

RecordLibrary::~RecordLibrary() {
  waitForLoading();
}

RecordList RecordLibrary::loadFolder(const std::string& folder) {
  return loadFolderStamped(folder, nullptr);
}

RecordList RecordLibrary::loadFolderStamped(const std::string& folder, FolderStamps* stamps) {
  RecordList records;
  forEachRecordingFile(folder, [&](const std::string& path) {
    // Stamped before the read: a write during the read shows as a change at the next rescan.
    const std::optional<FileStamp> stamp = stamps ? stampOf(path) : std::nullopt;
    try {
      std::optional<RecordInfo> record = TrailerFile::readRecordFile(path);
      if (record) {
        records.push_back(std::make_shared<RecordInfo>(*record));
        if (stamp)
          (*stamps)[path] = *stamp;
      }
    } catch (const std::exception& failure) {
      logLine(failure.what());
    }
  });
  sortByDate(records);
  return records;
}

RecordLibrary::FolderStamps RecordLibrary::scanFolder(const std::string& folder) {
  FolderStamps stamps;
  forEachRecordingFile(folder, [&](const std::string& path) {
    if (const auto stamp = stampOf(path))
      stamps[path] = *stamp;
  });
  return stamps;
}

RecordLibrary::FolderDiff RecordLibrary::diffFolder(const FolderStamps& listed, const FolderStamps& present) {
  FolderDiff diff;
  for (const auto& [path, stamp] : present) {
    const auto known = listed.find(path);
    if (known == listed.end())
      diff.added.push_back(path);
    else if (known->second != stamp)
      diff.changed.push_back(path);
  }
  for (const auto& entry : listed) {
    if (present.count(entry.first) == 0)
      diff.removed.push_back(entry.first);
  }
  return diff;
}

std::optional<RecordLibrary::FileStamp> RecordLibrary::stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  constexpr std::int64_t kNsPerSecond = 1000000000;
  FileStamp stamp;
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::int64_t>(info.st_size);
  stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNsPerSecond + info.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * kNsPerSecond + info.st_ctim.tv_nsec;
  return stamp;
}

bool RecordLibrary::FileStamp::operator==(const FileStamp& other) const {
  return inode == other.inode && size == other.size && modifiedNs == other.modifiedNs &&
         changedNs == other.changedNs;
}

void RecordLibrary::sortByDate(RecordList& records) {
  // The dates are taken once: each record guards its fields with a lock of its own.
  std::vector<std::pair<ExtendedFloat, RecordPtr>> keyed;
  keyed.reserve(records.size());
  for (auto& record : records)
    keyed.emplace_back(record->calldate(), std::move(record));
  // A date that is not a number compares with nothing; taken as "equal to everything" it would break
  // the sort's ordering rules, so such records are put after all others.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (b.first.isNaN())
      return !a.first.isNaN();
    if (a.first.isNaN())
      return false;
    return a.first > b.first;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    records[i] = std::move(keyed[i].second);
}

void RecordLibrary::setTable(RecordTable* table) {
  m_table = table;
}

void RecordLibrary::startLoading() {
  waitForLoading();
  m_folderWorkRunning = true;
  m_isLoadingFiles = false;
  m_loadingThread = std::thread([this] { thd_loadAllAudioFiles(); });
}

void RecordLibrary::waitForLoading() {
  if (m_loadingThread.joinable())
    m_loadingThread.join();
}

void RecordLibrary::thd_loadAllAudioFiles() {
  const std::int64_t count = loadAllAudioFiles();
  if (count > 0)
    m_events.post(EventName::LoadRecordCompleted, EventPayload{{EventKey::Count, count}});
}

std::int64_t RecordLibrary::loadAllAudioFiles() {
  m_isLoadingFiles = true;
  std::int64_t count = 0;
  const std::string folder = m_folder ? m_folder() : std::string();
  try {
    FolderStamps stamps;
    RecordList loaded = loadFolderStamped(folder, &stamps);
    count = static_cast<std::int64_t>(loaded.size());
    if (!folder.empty())
      WaveformCache::prune(folder);
    // Handed over before the completion event is posted, so the reload it asks for comes after.
    dispatchToMain([this, folder, records = std::move(loaded), stamps = std::move(stamps)]() mutable {
      if (!records.empty())
        adoptLoadedRecords(std::move(records), folder, std::move(stamps));
      else
        m_listedFolder = folder;
      finishFolderWork();
    });
  } catch (const std::exception& failure) {
    logLine(failure.what());
    count = 0;
  }
  m_isLoadingFiles = false;
  return count;
}

void RecordLibrary::startRescan() {
  if (m_folderWorkRunning) {
    m_rescanPending = true;
    return;
  }
  waitForLoading();
  m_folderWorkRunning = true;
  const std::string folder = m_folder ? m_folder() : std::string();
  const bool replacesList = folder != m_listedFolder;
  FolderStamps listed = replacesList ? FolderStamps() : m_stamps;
  m_loadingThread = std::thread([this, folder, listed = std::move(listed), replacesList] {
    RescanResult result = rescanFolder(folder, listed, replacesList);
    dispatchToMain([this, result = std::move(result)]() mutable {
      applyRescan(std::move(result));
      finishFolderWork();
    });
  });
}

RecordLibrary::RescanResult RecordLibrary::rescanFolder(const std::string& folder, const FolderStamps& listed,
                                                        bool replacesList) {
  RescanResult result;
  result.folder = folder;
  result.replacesList = replacesList;
  const FolderStamps present = scanFolder(folder);
  FolderDiff diff = diffFolder(listed, present);
  result.removed = std::move(diff.removed);
  auto readAgain = [&](const std::string& path, bool listedBefore) {
    try {
      if (std::optional<RecordInfo> record = TrailerFile::readRecordFile(path)) {
        result.read.emplace_back(std::make_shared<RecordInfo>(*record), present.at(path));
        return;
      }
    } catch (const std::exception& failure) {
      logLine(failure.what());
    }
    // A listed file that no longer reads as a recording leaves the list.
    if (listedBefore)
      result.unreadable.push_back(path);
  };
  for (const std::string& path : diff.added)
    readAgain(path, false);
  for (const std::string& path : diff.changed)
    readAgain(path, true);
  return result;
}

void RecordLibrary::applyRescan(RescanResult result) {
  if (result.replacesList || result.folder != m_listedFolder) {
    RecordList records;
    FolderStamps stamps;
    for (auto& [record, stamp] : result.read) {
      stamps[record->fileName()] = stamp;
      records.push_back(std::move(record));
    }
    sortByDate(records);
    if (m_table)
      m_table->beginResetRecords();
    m_records = std::move(records);
    m_stamps = std::move(stamps);
    m_listedFolder = result.folder;
    if (m_table)
      m_table->endResetRecords();
    return;
  }
  for (const std::string& path : result.removed) {
    // A file that came back since the scan (saved again) stays; the watcher reports it anew.
    if (stampOf(path))
      continue;
    m_stamps.erase(path);
    if (const auto position = indexOfFile(path))
      removeFromFilesArray(*position);
  }
  for (const std::string& path : result.unreadable)
    removeRecordOfFile(path);
  for (auto& [record, stamp] : result.read) {
    const std::string path = record->fileName();
    const auto known = m_stamps.find(path);
    // The program's own writes (a save, a remark or flag) are stamped already: no second row, no redraw.
    if (known != m_stamps.end() && known->second == stamp)
      continue;
    m_stamps[path] = stamp;
    if (const auto position = indexOfFile(path)) {
      m_records[*position] = std::move(record);
      if (m_table)
        m_table->recordChanged(*position);
    } else {
      insertByDate(std::move(record));
    }
  }
}

void RecordLibrary::insertByDate(RecordPtr record) {
  std::size_t position = 0;
  while (position < m_records.size() && FilesArraySortByDate(*record, *m_records[position]) >= 0)
    ++position;
  insert2FilesArray(std::move(record), position);
}

void RecordLibrary::finishFolderWork() {
  m_folderWorkRunning = false;
  if (m_followListener)
    m_followListener();
  if (m_rescanPending) {
    m_rescanPending = false;
    startRescan();
  }
}

void RecordLibrary::restamp(const std::string& path) {
  if (const auto stamp = stampOf(path))
    m_stamps[path] = *stamp;
  else
    m_stamps.erase(path);
}

bool RecordLibrary::addOneFilestoArray(const std::string& path) {
  const std::optional<FileStamp> stamp = stampOf(path);
  std::optional<RecordInfo> read = TrailerFile::readRecordFile(path);
  if (!read)
    return false;
  auto record = std::make_shared<RecordInfo>(*read);
  record->setFileName(path);
  // A freshly saved recording carries no flag.
  record->setFlag(RecordFlag::kNone);
  dispatchToMain([this, record, stamp] {
    const std::string& file = record->fileName();
    // Saved into a folder that is no longer the recordings folder: not listed.
    if (!m_listedFolder.empty() && !isInFolder(file, m_listedFolder))
      return;
    if (stamp)
      m_stamps[file] = *stamp;
    // A file that the full load found too (saved while the folder was read) keeps a single row.
    if (const auto position = indexOfFile(record->fileName())) {
      m_records[*position] = record;
      if (m_table)
        m_table->recordChanged(*position);
      return;
    }
    insert2FilesArray(record, 0);
  });
  return true;
}

void RecordLibrary::add2FilesArray(RecordPtr record) {
  const std::size_t position = m_records.size();
  if (m_table)
    m_table->beginInsertRecord(position);
  m_records.push_back(std::move(record));
  if (m_table)
    m_table->endInsertRecord(position);
  if (m_records.size() == 1 && !m_isLoadingFiles)
    m_events.post(EventName::LoadRecordCompleted);
}

void RecordLibrary::insert2FilesArray(RecordPtr record, std::size_t position) {
  position = std::min(position, m_records.size());
  if (m_table)
    m_table->beginInsertRecord(position);
  m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(position), std::move(record));
  if (m_table)
    m_table->endInsertRecord(position);
  // The first record replaces the empty-list row: the whole table is reloaded.
  if (m_records.size() == 1 && !m_isLoadingFiles)
    m_events.post(EventName::LoadRecordCompleted);
}

void RecordLibrary::removeFromFilesArray(std::size_t position) {
  if (position >= m_records.size())
    return;
  WaveformCache::forget(m_records[position]->fileName());
  if (m_table)
    m_table->beginRemoveRecord(position);
  m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(position));
  if (m_table)
    m_table->endRemoveRecord(position);
  if (m_records.empty())
    m_events.post(EventName::LoadRecordCompleted);
}

void RecordLibrary::onLoadRecordCompleted(const EventPayload&) {
  dispatchToMain([this] {
    if (m_table)
      m_table->reloadData();
  });
}

void RecordLibrary::onSaveRecordResult(const EventPayload& payload) {
  if (payload.integer(EventKey::Result).value_or(0) == 1)
    addOneFilestoArray(payload.text(EventKey::FileName).value_or(std::string()));
  else
    logLine(" save record error");
}

RecordPtr RecordLibrary::recordAt(std::size_t position) const {
  return position < m_records.size() ? m_records[position] : nullptr;
}

std::optional<std::size_t> RecordLibrary::indexOfFile(const std::string& path) const {
  for (std::size_t i = 0; i < m_records.size(); ++i) {
    if (m_records[i]->fileName() == path)
      return i;
  }
  return std::nullopt;
}

bool RecordLibrary::deleteRecordFile(const std::string& path) {
  // Removed, not moved to a waste basket; a file that is already gone keeps its record.
  if (path.empty() || ::unlink(path.c_str()) != 0)
    return false;
  removeRecordOfFile(path);
  return true;
}

void RecordLibrary::removeRecordOfFile(const std::string& path) {
  m_stamps.erase(path);
  if (const auto position = indexOfFile(path))
    removeFromFilesArray(*position);
}

RecordLibrary::Change RecordLibrary::changeRemark(const std::string& path, const std::string& remark,
                                                  const std::string& originalRemark) {
  const std::string text =
      Utf8Text::cutToUtf16Units(remark, TrailerLayout::kRemarkMaxUtf16Units).value_or(std::string());
  if (originalRemark.empty() && text.empty())
    return Change::Unchanged;
  const auto position = indexOfFile(path);
  // The record follows the file only: a remark the file did not take would be gone at the next start.
  if (!TrailerFile::modifyRecordHeader_remark(path, text)) {
    reportWriteFailure(path, position);
    return Change::Failed;
  }
  restamp(path);
  if (position) {
    m_records[*position]->setRemark(text);
    if (m_table)
      m_table->recordChanged(*position);
  }
  return Change::Written;
}

RecordLibrary::Change RecordLibrary::changeFlag(const std::string& path, std::uint64_t flag) {
  const auto position = indexOfFile(path);
  if (!position)
    return Change::Unchanged;
  const RecordPtr& record = m_records[*position];
  if (record->flag() == flag)
    return Change::Unchanged;
  if (!TrailerFile::modifyRecordHeader_flag(path, flag)) {
    reportWriteFailure(path, position);
    return Change::Failed;
  }
  restamp(path);
  record->setFlag(flag);
  if (m_table)
    m_table->recordChanged(*position);
  return Change::Written;
}

void RecordLibrary::reportWriteFailure(const std::string& path, std::optional<std::size_t> position) {
  logLine("Could not write the trailer of " + path);
  if (position && m_table)
    m_table->recordWriteFailed(*position);
}

void RecordLibrary::adoptLoadedRecords(RecordList loaded, const std::string& folder, FolderStamps stamps) {
  m_listedFolder = folder;
  // Recordings saved while the folder was being read are newer than all of it: they stay on top,
  // and the loader's copies of their files are dropped.
  if (!m_records.empty()) {
    std::unordered_set<std::string> present;
    for (const auto& record : m_records)
      present.insert(record->fileName());
    loaded.erase(
        std::remove_if(loaded.begin(), loaded.end(),
                       [&present](const RecordPtr& record) { return present.count(record->fileName()) > 0; }),
        loaded.end());
    loaded.insert(loaded.begin(), m_records.begin(), m_records.end());
  }
  // Stamps taken by saves during the load are the newer ones.
  for (const auto& entry : m_stamps)
    stamps[entry.first] = entry.second;
  m_stamps = std::move(stamps);
  if (m_table)
    m_table->beginResetRecords();
  m_records = std::move(loaded);
  if (m_table)
    m_table->endResetRecords();
}

void RecordLibrary::dispatchToMain(std::function<void()> work) {
  std::weak_ptr<char> alive = m_alive;
  m_mainQueue.dispatchAsync([alive = std::move(alive), work = std::move(work)] {
    if (!alive.expired())
      work();
  });
}
