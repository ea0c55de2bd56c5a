#include "support/MediaCheck.h"

#include "support/CaptureFiles.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace MediaCheck {
namespace {
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; answers its exit status and what it wrote to standard output.
int run(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return -1;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

bool available() {
  std::string ignored;
  return run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1", ignored) == 0;
}

std::optional<Stream> probe(const std::string& path) {
  std::string text;
  if (run("ffprobe -v quiet -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels:"
          "format=duration -of default=noprint_wrappers=1 " +
              quoted(path),
          text) != 0)
    return std::nullopt;
  Stream stream;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "codec_name")
      stream.codec = value;
    else if (key == "sample_rate")
      stream.sampleRate = std::atoi(value.c_str());
    else if (key == "channels")
      stream.channels = std::atoi(value.c_str());
    else if (key == "duration")
      stream.duration = std::atof(value.c_str());
  }
  if (stream.codec.empty())
    return std::nullopt;
  return stream;
}

Decoded decode(const std::string& path, const std::string& level) {
  TempDir dir;
  const std::string errors = dir.file("errors.txt");
  Decoded decoded;
  std::string raw;
  decoded.status = run("ffmpeg -nostdin -v " + quoted(level) + " -i " + quoted(path) +
                           " -f s16le -acodec pcm_s16le - 2>" + quoted(errors),
                       raw);
  const auto errorBytes = CaptureFiles::readFile(errors);
  decoded.errors.assign(errorBytes.begin(), errorBytes.end());
  decoded.samples.resize(raw.size() / 2);
  for (std::size_t i = 0; i < decoded.samples.size(); ++i)
    decoded.samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                                   (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
  return decoded;
}
} // namespace MediaCheck
