#include "recording/RecordingJournal.h"

#include "audio/FileHandle.h"
#include "config/ConfigObject.h"
#include "util/LineEscape.h"
#include "util/Log.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kMagicLine = "OrvaneRecordingJournal 1";
// A journal is a few hundred bytes; anything much larger is not one of ours.
constexpr std::size_t kMaxJournalBytes = 64 * 1024;

// Numbers are written and read without the C locale's help: the desktop sets the user's locale, and
// a decimal comma must not change the file.
std::string formatDouble(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

template <typename T> bool parseNumber(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

bool parseBool(const std::string& text, bool& value) {
  if (text != "0" && text != "1")
    return false;
  value = text == "1";
  return true;
}

// Makes a rename in the folder durable.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::atomic<unsigned> g_writeCounter{0};

} // namespace

RecordingJournal::RecordingJournal(std::string folder) : m_folder(std::move(folder)) {
  if (!m_folder.empty() && m_folder.back() != '/')
    m_folder += '/';
}

RecordingJournal RecordingJournal::beside(const SaveRequest& request) {
  const auto slash = request.infilename.find_last_of('/');
  return RecordingJournal(slash == std::string::npos ? std::string()
                                                     : request.infilename.substr(0, slash + 1));
}

RecordingJournal::SaveLayout RecordingJournal::layoutOf(const SaveOptions& options) {
  SaveLayout layout;
  layout.mix2OneFile = options.mix2OneFile;
  layout.save2Channel = options.save2Channel;
  layout.audioFormat = ConfigObject::storedValue(options.format);
  return layout;
}

SaveOptions RecordingJournal::optionsOf(const SaveLayout& layout, const std::string& recordFolder) {
  SaveOptions options;
  options.recordFolder = recordFolder;
  options.mix2OneFile = layout.mix2OneFile;
  options.save2Channel = layout.save2Channel;
  options.format = ConfigObject::audioFormatFromStored(layout.audioFormat);
  return options;
}

std::string RecordingJournal::pathFor(const std::string& stamp) const {
  return RecordingFiles::journal(m_folder, stamp);
}

std::string RecordingJournal::serialize(const Entry& entry) {
  const SaveRequest& r = entry.request;
  std::ostringstream out;
  out << kMagicLine << '\n';
  out << "callid=" << entry.callid << '\n';
  out << "stamp=" << LineEscape::escape(r.stamp) << '\n';
  out << "startdate=" << formatDouble(r.startdate) << '\n';
  out << "duration=" << r.duration << '\n';
  out << "skypeid=" << LineEscape::escape(r.skypeid) << '\n';
  out << "partnerid=" << LineEscape::escape(r.partnerid) << '\n';
  out << "infilename=" << LineEscape::escape(r.infilename) << '\n';
  out << "outfilename=" << LineEscape::escape(r.outfilename) << '\n';
  out << "outputfilename=" << LineEscape::escape(r.outputfilename) << '\n';
  out << "mix2OneFile=" << (entry.layout.mix2OneFile ? 1 : 0) << '\n';
  out << "save2Channel=" << (entry.layout.save2Channel ? 1 : 0) << '\n';
  out << "AudioFormat=" << entry.layout.audioFormat << '\n';
  out << "pid=" << entry.pid << '\n';
  out << "liveSave=" << (entry.liveSave ? 1 : 0) << '\n';
  return out.str();
}

std::optional<RecordingJournal::Entry> RecordingJournal::parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagicLine)
    return std::nullopt;
  Entry entry;
  SaveRequest& r = entry.request;
  bool haveStamp = false;
  bool haveStart = false;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos)
      return std::nullopt;
    const std::string key = line.substr(0, equals);
    const auto value = LineEscape::unescape(line.substr(equals + 1));
    if (!value)
      return std::nullopt;
    bool ok = true;
    if (key == "callid") {
      ok = parseNumber(*value, entry.callid);
    } else if (key == "stamp") {
      r.stamp = *value;
      haveStamp = !value->empty();
    } else if (key == "startdate") {
      ok = parseNumber(*value, r.startdate) && std::isfinite(r.startdate);
      haveStart = ok;
    } else if (key == "duration") {
      ok = parseNumber(*value, r.duration);
    } else if (key == "skypeid") {
      r.skypeid = *value;
    } else if (key == "partnerid") {
      r.partnerid = *value;
    } else if (key == "infilename") {
      r.infilename = *value;
    } else if (key == "outfilename") {
      r.outfilename = *value;
    } else if (key == "outputfilename") {
      r.outputfilename = *value;
    } else if (key == "mix2OneFile") {
      ok = parseBool(*value, entry.layout.mix2OneFile);
    } else if (key == "save2Channel") {
      ok = parseBool(*value, entry.layout.save2Channel);
    } else if (key == "AudioFormat") {
      ok = parseNumber(*value, entry.layout.audioFormat);
    } else if (key == "liveSave") {
      ok = parseBool(*value, entry.liveSave);
    } else if (key == "pid") {
      ok = parseNumber(*value, entry.pid) && entry.pid >= 0;
    }
    // Keys of a later version are skipped, so an older recorder can still recover from the file.
    if (!ok)
      return std::nullopt;
  }
  if (!haveStamp || !haveStart)
    return std::nullopt;
  return entry;
}

bool RecordingJournal::write(const Entry& entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return writeLocked(entry);
}

bool RecordingJournal::writeLocked(const Entry& entry) {
  const std::string target = pathFor(entry.request.stamp);
  const std::string temporary = target + kTemporaryInfix + std::to_string(::getpid()) + "-" +
                                std::to_string(g_writeCounter.fetch_add(1));
  Entry stamped = entry;
  stamped.pid = ::getpid();
  const std::string data = serialize(stamped);
  FileHandle file = FileHandle::createExclusive(temporary);
  bool ok = file.isOpen();
  if (ok) {
    ok = file.writeAll(data.data(), data.size());
    ok = file.sync() && ok;
    ok = file.close() && ok;
  }
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    logLine("Write journal Error:" + target);
    return false;
  }
  syncFolder(m_folder);
  return true;
}

std::optional<RecordingJournal::Entry> RecordingJournal::read(const std::string& stamp) const {
  // A FIFO planted under the journal's name must not hold up a start or a recording.
  FileHandle file = FileHandle::openRead(pathFor(stamp));
  if (!file.isOpen())
    return std::nullopt;
  std::string data(kMaxJournalBytes + 1, '\0');
  const ssize_t n = file.readFull(data.data(), data.size());
  if (n < 0 || static_cast<std::size_t>(n) > kMaxJournalBytes)
    return std::nullopt;
  data.resize(static_cast<std::size_t>(n));
  auto entry = parse(data);
  // A journal belongs to the captures beside it, whatever stamp its text claims.
  if (entry && entry->request.stamp != stamp)
    return std::nullopt;
  return entry;
}

bool RecordingJournal::update(const std::string& stamp, const std::function<void(Entry&)>& change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto entry = read(stamp);
  if (!entry)
    return false;
  const std::string before = serialize(*entry);
  change(*entry);
  // The client repeats values (durations arrive again and again); an unchanged entry costs no write.
  if (serialize(*entry) == before)
    return true;
  return writeLocked(*entry);
}

bool RecordingJournal::updatePartner(const std::string& stamp, const std::string& partnerHandle) {
  return update(stamp, [&](Entry& entry) { entry.request.partnerid = partnerHandle; });
}

bool RecordingJournal::updateDuration(const std::string& stamp, std::int64_t seconds) {
  return update(stamp, [&](Entry& entry) { entry.request.duration = seconds; });
}

bool RecordingJournal::remove(const std::string& stamp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string path = pathFor(stamp);
  if (::unlink(path.c_str()) == 0) {
    syncFolder(m_folder);
    return true;
  }
  return errno == ENOENT;
}

bool RecordingJournal::finishSave(const SaveRequest& request) {
  // Without a folder the journal would be looked for relative to the working directory.
  if (request.stamp.empty() || m_folder.empty())
    return false;
  if (exists(request.infilename) || exists(request.outfilename))
    return false;
  return remove(request.stamp);
}
