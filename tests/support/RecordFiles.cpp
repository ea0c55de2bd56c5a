#include "support/RecordFiles.h"

#include "audio/RecordTrailer.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace RecordFiles {

TrailerBytes trailer(const Details& details) {
  TrailerBytes bytes =
      RecordTrailer::build("me.myself", details.partner, details.duration, details.startSeconds);
  RecordTrailer::writeUInt64(bytes, TrailerLayout::kFlagOffset, details.flag);
  RecordTrailer::writeText(bytes, TrailerLayout::kRemarkOffset, TrailerLayout::kRemarkSize, details.remark);
  return bytes;
}

std::string writeWithTrailer(const std::string& path, const TrailerBytes& bytes, std::size_t audioBytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> audio(audioBytes);
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] = static_cast<char>(i * 7);
  out.write(audio.data(), static_cast<std::streamsize>(audio.size()));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.good())
    throw std::runtime_error("cannot write " + path);
  return path;
}

std::string write(const std::string& path, const Details& details) {
  return writeWithTrailer(path, trailer(details), details.audioBytes);
}

TrailerBytes readTrailer(const std::string& path) {
  TrailerBytes bytes{};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (size < static_cast<std::streamoff>(bytes.size()))
    return bytes;
  in.seekg(size - static_cast<std::streamoff>(bytes.size()));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

} // namespace RecordFiles
