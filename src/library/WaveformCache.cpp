#include "library/WaveformCache.h"

#include "audio/FileHandle.h"
#include "util/PrivateFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace {

constexpr std::array<char, 8> kMagic{'O', 'V', 'W', 'A', 'V', 'E', '1', '\n'};
// Magic, inode, size, modification seconds and nanoseconds, duration, peak count.
constexpr std::size_t kHeaderSize = kMagic.size() + 6 * 8;
// Far more than any waveform holds: a bigger count is a damaged file.
constexpr std::uint64_t kMaxPeaks = 1 << 20;

struct FileIdentity {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t mtimeSeconds = 0;
  std::uint64_t mtimeNanoseconds = 0;
  bool operator==(const FileIdentity& other) const {
    return inode == other.inode && size == other.size && mtimeSeconds == other.mtimeSeconds &&
           mtimeNanoseconds == other.mtimeNanoseconds;
  }
};

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
                      static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                      static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
}

void putLe64(std::uint8_t* bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t getLe64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool store(const std::string& recordingPath, const FileIdentity& identity, const Waveform& waveform) {
  const std::string target = WaveformCache::cachePath(recordingPath);
  if (!PrivateFolder::create(folderOf(target)))
    return false;
  std::vector<std::uint8_t> bytes(kHeaderSize + waveform.peaks.size());
  std::memcpy(bytes.data(), kMagic.data(), kMagic.size());
  std::uint8_t* field = bytes.data() + kMagic.size();
  for (std::uint64_t value :
       {identity.inode, identity.size, identity.mtimeSeconds, identity.mtimeNanoseconds,
        static_cast<std::uint64_t>(waveform.durationMs), static_cast<std::uint64_t>(waveform.peaks.size())}) {
    putLe64(field, value);
    field += 8;
  }
  std::memcpy(bytes.data() + kHeaderSize, waveform.peaks.data(), waveform.peaks.size());
  // Written aside and renamed, so a reader never sees half a file.
  const std::string partial = target + ".partial";
  FileHandle file = FileHandle::createTruncate(partial);
  if (!file.isOpen() || !file.writeAll(bytes.data(), bytes.size()) || !file.close() ||
      std::rename(partial.c_str(), target.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

} // namespace

namespace WaveformCache {

std::string cachePath(const std::string& recordingPath) {
  return folderOf(recordingPath) + "/" + kFolderName + "/" + nameOf(recordingPath) + ".peaks";
}

std::optional<Waveform> load(const std::string& recordingPath) {
  const std::optional<FileIdentity> identity = identityOf(recordingPath);
  if (!identity)
    return std::nullopt;
  FileHandle file = FileHandle::openRead(cachePath(recordingPath));
  if (!file.isOpen())
    return std::nullopt;
  std::array<std::uint8_t, kHeaderSize> header{};
  if (file.readFull(header.data(), header.size()) != static_cast<ssize_t>(header.size()) ||
      std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0)
    return std::nullopt;
  const std::uint8_t* field = header.data() + kMagic.size();
  const FileIdentity stored{getLe64(field), getLe64(field + 8), getLe64(field + 16), getLe64(field + 24)};
  const std::uint64_t durationMs = getLe64(field + 32);
  const std::uint64_t count = getLe64(field + 40);
  if (!(stored == *identity) || count > kMaxPeaks ||
      durationMs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  Waveform waveform;
  waveform.durationMs = static_cast<std::int64_t>(durationMs);
  waveform.peaks.resize(static_cast<std::size_t>(count));
  if (file.readFull(waveform.peaks.data(), waveform.peaks.size()) != static_cast<ssize_t>(count))
    return std::nullopt;
  return waveform;
}

std::optional<Waveform> loadOrRead(const std::string& recordingPath, WaveformReader::Failure* failure) {
  if (std::optional<Waveform> cached = load(recordingPath))
    return cached;
  const std::optional<FileIdentity> before = identityOf(recordingPath);
  std::optional<Waveform> waveform = WaveformReader::read(recordingPath, failure);
  if (!waveform || !before)
    return waveform;
  // A recording that changed while it was read is not stored: its next read sees the new audio.
  const std::optional<FileIdentity> after = identityOf(recordingPath);
  if (after && *after == *before)
    store(recordingPath, *before, *waveform);
  return waveform;
}

void forget(const std::string& recordingPath) {
  std::remove(cachePath(recordingPath).c_str());
}

void prune(const std::string& recordingsFolder) {
  const std::string folder = recordingsFolder + "/" + kFolderName;
  DIR* entries = ::opendir(folder.c_str());
  if (!entries)
    return;
  constexpr std::string_view kSuffix = ".peaks";
  std::vector<std::string> gone;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
      continue;
    const std::string recording =
        recordingsFolder + "/" + std::string(name.substr(0, name.size() - kSuffix.size()));
    struct stat info {};
    if (::stat(recording.c_str(), &info) != 0 && errno == ENOENT)
      gone.emplace_back(name);
  }
  ::closedir(entries);
  for (const std::string& name : gone)
    std::remove((folder + "/" + name).c_str());
}

} // namespace WaveformCache
