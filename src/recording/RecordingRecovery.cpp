#include "recording/RecordingRecovery.h"

#include "audio/OutputFile.h"
#include "audio/WavLayout.h"
#include "config/ConfigObject.h"
#include "recording/RecordSaver.h"
#include "recording/RecordingFiles.h"
#include "recording/SavePipeline.h"
#include "util/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct FileState {
  bool exists = false;
  std::uint64_t bytes = 0;
  double modified = 0.0; // seconds since 1970
};

FileState stateOf(const std::string& path) {
  struct stat st {};
  FileState state;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return state;
  state.exists = true;
  state.bytes = static_cast<std::uint64_t>(st.st_size);
  state.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return state;
}

// A process id that answers a signal probe; EPERM means it exists under another user.
bool processAlive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Fails when the target exists; where the file system cannot promise that, the caller has checked.
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL)
    return false;
  return !RecordingFiles::occupied(to) && ::rename(from.c_str(), to.c_str()) == 0;
}

std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  return folder;
}

} // namespace

RecordingRecovery::RecordingRecovery(Environment environment)
    : m_env(std::move(environment)), m_journal(m_env.tempFolder) {
  m_env.tempFolder = withSlash(m_env.tempFolder);
  m_env.recordFolder = withSlash(m_env.recordFolder);
}

double RecordingRecovery::now() const {
  if (m_env.now)
    return m_env.now();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool RecordingRecovery::owned(const std::string& stamp) const {
  return m_env.isOwned && m_env.isOwned(stamp);
}

std::int64_t RecordingRecovery::captureSeconds(std::uint64_t bytes) {
  if (bytes <= WavLayout::kHeaderSize)
    return 0;
  return static_cast<std::int64_t>((bytes - WavLayout::kHeaderSize) / kCaptureBytesPerSecond);
}

RecordingRecovery::Files RecordingRecovery::inspect(const std::string& stamp) const {
  Files files;
  const FileState local = stateOf(RecordingFiles::localCapture(m_env.tempFolder, stamp));
  const FileState far = stateOf(RecordingFiles::farCapture(m_env.tempFolder, stamp));
  const FileState journal = stateOf(m_journal.pathFor(stamp));
  files.local = local.exists;
  files.far = far.exists;
  files.localBytes = local.bytes;
  files.farBytes = far.bytes;
  files.newestWrite = std::max(local.exists ? local.modified : 0.0, far.exists ? far.modified : 0.0);
  files.journal = journal.exists;
  files.journalWrite = journal.modified;
  if (files.journal) {
    if (const auto entry = m_journal.read(stamp))
      files.journalPid = entry->pid;
  }
  return files;
}

std::map<std::string, RecordingRecovery::Files> RecordingRecovery::scan() const {
  std::map<std::string, Files> found;
  const std::string temporaryMark =
      std::string(RecordingJournal::kSuffix) + RecordingJournal::kTemporaryInfix;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(m_env.tempFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string stamp;
    const auto suffixes = {RecordingFiles::kLocalCaptureSuffix, RecordingFiles::kFarCaptureSuffix,
                           RecordingFiles::kJournalSuffix};
    const auto suffix = std::find_if(suffixes.begin(), suffixes.end(),
                                     [&](const char* ending) { return endsWith(name, ending); });
    if (suffix != suffixes.end())
      stamp = name.substr(0, name.size() - std::char_traits<char>::length(*suffix));
    else if (const auto mark = name.find(temporaryMark); mark != std::string::npos)
      stamp = name.substr(0, mark);
    else
      continue;
    if (!RecordingFiles::parseStamp(stamp))
      continue; // not a name this recorder gives: never touched
    // A FIFO would block whoever opens it; a link to one just as well.
    if (!isRegularFile(it->path().string())) {
      logLine("Skipped " + it->path().string() + ": not a regular file");
      continue;
    }
    if (found.count(stamp) == 0)
      found[stamp] = inspect(stamp);
    if (name.find(temporaryMark) != std::string::npos) {
      const FileState state = stateOf(it->path().string());
      if (state.exists)
        found[stamp].temporaries.emplace_back(it->path().string(), state.modified);
    }
  }
  return found;
}

RecordingRecovery::Verdict RecordingRecovery::consider(const std::string& stamp, const Files& files,
                                                       std::vector<Recovered>& out) {
  if (owned(stamp))
    return Verdict::Gone;
  // A second recorder's live captures: looked at again until that recorder has gone.
  if (writtenByOtherLiveProcess(files))
    return Verdict::Writing;
  const double current = now();
  // Left by a journal write that never reached its rename.
  for (const auto& [path, modified] : files.temporaries) {
    if (current - modified >= m_env.quietSeconds)
      ::unlink(path.c_str());
  }
  if (!files.local && !files.far) {
    // The save finished but the recorder died before it removed the journal, or the client never
    // wrote a capture.
    if (files.journal && current - files.journalWrite >= m_env.quietSeconds)
      m_journal.remove(stamp);
    return Verdict::Gone;
  }
  if (current - files.newestWrite < m_env.quietSeconds)
    return Verdict::Writing;
  Files usable = files;
  if (!dropSilentCaptures(stamp, usable)) {
    if (usable.journal)
      m_journal.remove(stamp);
    return Verdict::Gone;
  }
  const auto target = claimStamp(stamp, usable);
  if (!target)
    return Verdict::Gone; // stays for the next start
  out.push_back(build(*target, usable));
  return Verdict::Saved;
}

bool RecordingRecovery::writtenByOtherLiveProcess(const Files& files) {
  if (!files.journal || files.journalPid <= 0 || files.journalPid > INT_MAX || files.journalPid == ::getpid())
    return false;
  return processAlive(static_cast<pid_t>(files.journalPid));
}

bool RecordingRecovery::dropSilentCaptures(const std::string& stamp, Files& files) {
  struct Side {
    bool& exists;
    std::uint64_t bytes;
    const char* suffix;
  };
  for (const Side& side : {Side{files.local, files.localBytes, RecordingFiles::kLocalCaptureSuffix},
                           Side{files.far, files.farBytes, RecordingFiles::kFarCaptureSuffix}}) {
    if (!side.exists || side.bytes > WavLayout::kHeaderSize)
      continue;
    const std::string path = m_env.tempFolder + stamp + side.suffix;
    logLine("Removed capture without audio: " + path);
    ::unlink(path.c_str());
    side.exists = false;
  }
  return files.local || files.far;
}

bool RecordingRecovery::isFree(const std::string& stamp) const {
  return !owned(stamp) && !RecordingFiles::isTaken(m_env.tempFolder, m_env.recordFolder, stamp);
}

std::optional<std::string> RecordingRecovery::claimStamp(const std::string& stamp, const Files& files) {
  if (!RecordingFiles::holdsRecording(m_env.recordFolder, stamp))
    return stamp;
  const std::string base = stamp.substr(0, RecordingFiles::kStampLength);
  // Never the base: a stamp with "-N" whose recording exists moves to a later one.
  const auto candidate = RecordingFiles::firstFreeStamp(
      base, [&](const std::string& name) { return name == base || name == stamp || !isFree(name); });
  if (candidate && moveFiles(stamp, *candidate, files)) {
    m_handled.insert(*candidate);
    return candidate;
  }
  logLine("Cannot recover interrupted recording " + stamp + ": no free name for it");
  return std::nullopt;
}

bool RecordingRecovery::moveFiles(const std::string& from, const std::string& to, const Files& files) {
  // The journal goes first: a move cut short leaves every capture beside a journal that describes it.
  if (files.journal) {
    if (auto entry = m_journal.read(from)) {
      entry->request.stamp = to;
      entry->request.infilename = RecordingFiles::localCapture(m_env.tempFolder, to);
      entry->request.outfilename = RecordingFiles::farCapture(m_env.tempFolder, to);
      entry->request.outputfilename = RecordingFiles::mixed(m_env.recordFolder, to);
      if (!m_journal.write(*entry))
        return false;
    }
  }
  for (const auto& [exists, suffix] : {std::pair{files.local, RecordingFiles::kLocalCaptureSuffix},
                                       std::pair{files.far, RecordingFiles::kFarCaptureSuffix}}) {
    if (exists && !renameWithoutReplacing(m_env.tempFolder + from + suffix, m_env.tempFolder + to + suffix)) {
      logLine("Cannot move " + m_env.tempFolder + from + suffix + ": " + std::strerror(errno));
      return false;
    }
  }
  m_journal.remove(from);
  logLine("Interrupted recording " + from + " is saved as " + to + ": a recording of that name exists");
  return true;
}

RecordingRecovery::Recovered RecordingRecovery::build(const std::string& stamp, const Files& files) const {
  Recovered recovered;
  recovered.hasLocal = files.local;
  recovered.hasFar = files.far;
  SaveRequest& request = recovered.request;
  if (const auto entry = files.journal ? m_journal.read(stamp) : std::nullopt) {
    request = entry->request;
    recovered.layout = entry->layout;
  } else {
    request.startdate = *RecordingFiles::parseStamp(stamp);
  }
  // The files are where they were found, whatever folder the journal names.
  request.stamp = stamp;
  request.infilename = RecordingFiles::localCapture(m_env.tempFolder, stamp);
  request.outfilename = RecordingFiles::farCapture(m_env.tempFolder, stamp);
  request.outputfilename = RecordingFiles::mixed(m_env.recordFolder, stamp);
  // The client had not reported a duration yet: the captured audio is the best measure there is.
  if (request.duration <= 0)
    request.duration = captureSeconds(std::max(files.localBytes, files.farBytes));
  return recovered;
}

std::size_t RecordingRecovery::handOver(const std::vector<Recovered>& recovered) {
  for (const Recovered& item : recovered) {
    logLine("Recovered interrupted recording: " + item.request.stamp);
    if (m_env.save)
      m_env.save(item);
  }
  return recovered.size();
}

// A save writes its output under a temporary name and gives it the recording's name only when
// complete, so a killed save leaves just that temporary file (in the recordings folder, or for a save
// that followed the call, in the temporary folder); the captures it came from are still there and are
// saved again.
void RecordingRecovery::removeAbandonedOutputs() const {
  for (const std::string& folder : {m_env.recordFolder, m_env.tempFolder})
    removeAbandonedOutputs(folder);
}

void RecordingRecovery::removeAbandonedOutputs(const std::string& folder) const {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto owner = OutputFile::temporaryOwner(name);
    if (!owner || *owner == ::getpid() || processAlive(*owner))
      continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    logLine("Removed unfinished output of an interrupted save: " + it->path().string());
    ::unlink(it->path().c_str());
  }
}

std::size_t RecordingRecovery::recoverAtStart() {
  std::vector<Recovered> recovered;
  removeAbandonedOutputs();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [stamp, files] : scan()) {
      if (m_handled.count(stamp) != 0)
        continue;
      switch (consider(stamp, files, recovered)) {
      case Verdict::Saved:
        m_handled.insert(stamp);
        m_pending.erase(stamp);
        break;
      case Verdict::Writing:
        m_pending.insert(stamp);
        break;
      case Verdict::Gone:
        m_pending.erase(stamp);
        break;
      }
    }
  }
  return handOver(recovered);
}

std::size_t RecordingRecovery::recheck() {
  std::vector<Recovered> recovered;
  removeAbandonedOutputs();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      const Verdict verdict = consider(*it, inspect(*it), recovered);
      if (verdict == Verdict::Writing) {
        ++it;
        continue;
      }
      if (verdict == Verdict::Saved)
        m_handled.insert(*it);
      it = m_pending.erase(it);
    }
  }
  return handOver(recovered);
}

bool RecordingRecovery::hasPending() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_pending.empty();
}

std::vector<std::string> RecordingRecovery::pendingStamps() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_pending.begin(), m_pending.end()};
}

RecordingRecovery::Sink RecordingRecovery::pipelineSink(ConfigObject& config, EventCenter& events) {
  return [&config, &events](const Recovered& recovered) {
    const RecordingJournal::SaveLayout layout =
        recovered.layout.value_or(RecordingJournal::layoutOf(SaveOptions::fromSettings(config)));
    SaveRequest request = recovered.request;
    request.options = RecordingJournal::optionsOf(layout, config.getRecordPath());
    // Whatever the sides setting says now, nothing the client captured is left behind.
    request.options.recordMe = recovered.hasLocal;
    request.options.recordPartner = recovered.hasFar;
    RecordSaver::startSave(std::move(request), events);
  };
}
