#include "orvane-records/RecordsCommand.h"

#include "audio/FileHandle.h"
#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"
#include "config/ConfigObject.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "library/RecordLibrary.h"
#include "recording/RecordingFiles.h"
#include "recording/SavePipeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace TrailerLayout;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr std::uint64_t kMaxFlag = 5;
// The names of --format.
constexpr std::pair<const char*, AudioFormat> kFormatNames[] = {{"wav", AudioFormat::Wav},
                                                                {"mp3", AudioFormat::Mp3},
                                                                {"opus", AudioFormat::Opus},
                                                                {"flac", AudioFormat::Flac}};

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Escaped, so that every record stays one line of tab-separated columns and no text can steer the
// terminal.
std::string column(const std::optional<std::string>& text) {
  return RecordsCommand::terminalText(text.value_or(""));
}

std::string jsonText(const std::optional<std::string>& text) {
  return text ? RecordsCommand::jsonString(*text) : "null";
}

std::string number(double value) {
  if (!std::isfinite(value))
    return "null";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

struct Fields {
  std::string path;
  std::optional<std::string> own;
  std::optional<std::string> partner;
  std::int64_t duration = 0;
  double start = 0;
  std::uint64_t flag = 0;
  std::optional<std::string> remark;
};

std::optional<Fields> readFields(const std::string& path) {
  const std::optional<TrailerBytes> trailer = TrailerFile::readTrailer(path);
  if (!trailer)
    return std::nullopt;
  Fields f;
  f.path = path;
  f.own = RecordTrailer::readText(*trailer, kOwnHandleOffset, kOwnHandleSize);
  f.partner = RecordTrailer::readText(*trailer, kPartnerHandleOffset, kPartnerHandleSize);
  f.duration = RecordTrailer::readInt64(*trailer, kDurationOffset);
  f.start = RecordTrailer::readStartTime(*trailer).toDouble();
  f.flag = RecordTrailer::readUInt64(*trailer, kFlagOffset);
  f.remark = RecordTrailer::readText(*trailer, kRemarkOffset, kRemarkSize);
  return f;
}

std::string jsonObject(const Fields& f) {
  return "{\"path\": " + RecordsCommand::jsonString(f.path) + ", \"own\": " + jsonText(f.own) +
         ", \"partner\": " + jsonText(f.partner) + ", \"duration\": " + std::to_string(f.duration) +
         ", \"start\": " + number(f.start) + ", \"flag\": " + std::to_string(f.flag) +
         ", \"remark\": " + jsonText(f.remark) + "}";
}

// Splits "--name value" options from positional arguments. Options in valued need a value;
// options in flags take none. Anything else starting with "--" is unknown.
struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::string error;
};

Parsed parse(const std::vector<std::string>& args, std::size_t from, const std::vector<std::string>& valued,
             const std::vector<std::string>& flags) {
  Parsed p;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const std::string name = a.substr(2);
      if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
        p.options[name] = "";
      } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
        if (i + 1 >= args.size()) {
          p.error = "option " + a + " needs a value";
          return p;
        }
        p.options[name] = args[++i];
      } else {
        p.error = "unknown option: " + a;
        return p;
      }
    } else {
      p.positional.push_back(a);
    }
  }
  return p;
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty())
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string folderOrDefault(const Parsed& p, std::size_t index, ConfigObject& settings) {
  return p.positional.size() > index ? p.positional[index] : settings.getRecordPath();
}

int listCommand(const Parsed& p, std::ostream& out, std::ostream& err, ConfigObject& settings) {
  if (p.positional.size() > 1) {
    err << "orvane-records: list takes at most one folder\n";
    return kUsage;
  }
  const std::string folder = folderOrDefault(p, 0, settings);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    err << "orvane-records: not a folder: " << folder << "\n";
    return kFailed;
  }
  const RecordList records = RecordLibrary::loadFolder(folder);
  const bool json = p.options.count("json") != 0;
  if (json)
    out << "[";
  bool first = true;
  for (const RecordPtr& record : records) {
    if (json) {
      // The trailer is read again for the own handle, which the library's record does not keep.
      std::optional<Fields> f = readFields(record->fileName());
      if (!f)
        continue;
      out << (first ? "\n  " : ",\n  ") << jsonObject(*f);
      first = false;
      continue;
    }
    out << column(record->fileName()) << '\t' << RecordsCommand::isoLocalTime(record->calldate().toDouble())
        << '\t' << record->callduration() << '\t' << column(record->partnerId()) << '\t' << record->flag()
        << '\t' << column(record->remark()) << '\n';
  }
  if (json)
    out << (first ? "]\n" : "\n]\n");
  return kOk;
}

int showCommand(const Parsed& p, std::ostream& out, std::ostream& err) {
  if (p.positional.size() != 1) {
    err << "orvane-records: show needs exactly one FILE\n";
    return kUsage;
  }
  const std::string& path = p.positional[0];
  if (!isFile(path)) {
    err << "orvane-records: no such file: " << path << "\n";
    return kFailed;
  }
  const std::optional<Fields> f = readFields(path);
  if (!f) {
    err << "orvane-records: not a recording: " << path << "\n";
    return kFailed;
  }
  if (p.options.count("json")) {
    out << jsonObject(*f) << "\n";
    return kOk;
  }
  out << "own: " << column(f->own) << "\n"
      << "partner: " << column(f->partner) << "\n"
      << "duration: " << f->duration << "\n"
      << "start: " << RecordsCommand::isoLocalTime(f->start) << "\n"
      << "flag: " << f->flag << "\n"
      << "remark: " << column(f->remark) << "\n";
  return kOk;
}

int rewriteCommand(const std::string& command, const Parsed& p, std::ostream& err) {
  if (p.positional.size() != 2) {
    err << "orvane-records: " << command << " needs FILE and " << (command == "flag" ? "N" : "TEXT") << "\n";
    return kUsage;
  }
  const std::string& path = p.positional[0];
  if (!isFile(path)) {
    err << "orvane-records: no such file: " << path << "\n";
    return kFailed;
  }
  if (!TrailerFile::readTrailer(path)) {
    err << "orvane-records: not a recording: " << path << "\n";
    return kFailed;
  }
  bool ok = false;
  if (command == "flag") {
    const std::optional<std::int64_t> flag = parseInteger(p.positional[1]);
    if (!flag || *flag < 0 || static_cast<std::uint64_t>(*flag) > kMaxFlag) {
      err << "orvane-records: flag must be a whole number from 0 to 5: " << p.positional[1] << "\n";
      return kFailed;
    }
    ok = TrailerFile::modifyRecordHeader_flag(path, static_cast<std::uint64_t>(*flag));
  } else {
    ok = TrailerFile::modifyRecordHeader_remark(path, p.positional[1]);
    if (!ok) {
      err << "orvane-records: could not write the remark (is it UTF-8 text?): " << path << "\n";
      return kFailed;
    }
  }
  if (!ok) {
    err << "orvane-records: could not rewrite " << path << "\n";
    return kFailed;
  }
  return kOk;
}

// Puts the capture where the pipeline expects it: a hard link when possible (no copying of
// hours of audio), else a copy. The copy reads regular files only, so a FIFO cannot block it.
bool stageCapture(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0)
    return true;
  FileHandle in = FileHandle::openRead(from);
  FileHandle out = FileHandle::createExclusive(to);
  if (!in.isOpen() || !out.isOpen())
    return false;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = in.readFull(buffer.data(), buffer.size());
    if (got < 0 || !out.writeAll(buffer.data(), static_cast<std::size_t>(got)))
      return false;
    if (static_cast<std::size_t>(got) < buffer.size())
      return out.close();
  }
}

int saveCommand(const Parsed& p, std::ostream& out, std::ostream& err, ConfigObject& settings) {
  if (p.positional.size() != 2) {
    err << "orvane-records: save needs ME.wav and PART.wav\n";
    return kUsage;
  }
  const std::string me = p.positional[0];
  const std::string part = p.positional[1];
  bool mix = settings.mix2OneFile();
  bool twoChannels = settings.save2Channel();
  if (p.options.count("layout")) {
    const std::string& layout = p.options.at("layout");
    if (layout != "mono" && layout != "stereo" && layout != "separate") {
      err << "orvane-records: layout must be mono, stereo or separate: " << layout << "\n";
      return kUsage;
    }
    mix = layout != "separate";
    twoChannels = layout == "stereo";
  }
  AudioFormat format = settings.audioFormat();
  if (p.options.count("format")) {
    const std::string& name = p.options.at("format");
    const auto named = std::find_if(std::begin(kFormatNames), std::end(kFormatNames),
                                    [&name](const auto& entry) { return name == entry.first; });
    if (named == std::end(kFormatNames)) {
      err << "orvane-records: format must be wav, mp3, opus or flac: " << name << "\n";
      return kUsage;
    }
    format = named->second;
  }
  const bool haveMe = isFile(me);
  const bool havePart = isFile(part);
  if (mix || (!haveMe && !havePart)) {
    for (const auto& [path, present] : {std::pair{me, haveMe}, std::pair{part, havePart}})
      if (!present) {
        err << "orvane-records: no such file: " << path << "\n";
        return kFailed;
      }
  }
  SaveRequest request;
  request.skypeid = p.options.count("own") ? p.options.at("own") : "";
  request.partnerid = p.options.count("partner") ? p.options.at("partner") : "";
  if (p.options.count("duration")) {
    const auto duration = parseInteger(p.options.at("duration"));
    if (!duration) {
      err << "orvane-records: duration must be whole seconds: " << p.options.at("duration") << "\n";
      return kUsage;
    }
    request.duration = *duration;
  }
  request.startdate = static_cast<double>(std::time(nullptr));
  if (p.options.count("start")) {
    const auto start = parseNumber(p.options.at("start"));
    if (!start) {
      err << "orvane-records: start must be seconds since 1970: " << p.options.at("start") << "\n";
      return kUsage;
    }
    if (!RecordingFiles::isStampableTime(*start)) {
      err << "orvane-records: start must lie between 1970 and the end of the year 9999: "
          << p.options.at("start") << "\n";
      return kUsage;
    }
    request.startdate = *start;
  }
  std::string folder = p.options.count("out") ? p.options.at("out") : settings.getRecordPath();
  // The save runs on settings, which keep only absolute folders.
  if (!folder.empty() && folder.front() != '/')
    folder = fs::absolute(folder).string();
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  if (!ConfigObject::isUsableRecordPath(folder)) {
    err << "orvane-records: the output folder's name holds a control character or a double quote: "
        << RecordsCommand::terminalText(folder) << "\n";
    return kUsage;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) {
    err << "orvane-records: cannot use the output folder: " << folder << "\n";
    return kFailed;
  }

  const auto stamp = RecordingFiles::firstFreeStamp(
      RecordingFiles::formatStamp(request.startdate),
      [&folder](const std::string& candidate) { return RecordingFiles::holdsRecording(folder, candidate); });
  if (!stamp) {
    err << "orvane-records: no free recording name in " << folder << "\n";
    return kFailed;
  }
  request.stamp = *stamp;

  std::string temp = folder + ".orvane-records-XXXXXX";
  if (!::mkdtemp(temp.data())) {
    err << "orvane-records: cannot create a work folder in " << folder << "\n";
    return kFailed;
  }
  request.infilename = RecordingFiles::localCapture(temp + "/", request.stamp);
  request.outfilename = RecordingFiles::farCapture(temp + "/", request.stamp);
  request.outputfilename = RecordingFiles::mixed(folder, request.stamp);
  bool staged = (!haveMe || stageCapture(me, request.infilename)) &&
                (!havePart || stageCapture(part, request.outfilename));

  // The user's settings are not touched: the save follows the options given.
  request.options.recordFolder = folder;
  request.options.mix2OneFile = mix;
  request.options.save2Channel = twoChannels;
  request.options.format = format;
  request.options.recordMe = haveMe;
  request.options.recordPartner = havePart;

  int status = kOk;
  if (!staged) {
    err << "orvane-records: cannot prepare the captures in " << folder << "\n";
    status = kFailed;
  } else {
    EventCenter events;
    std::vector<std::pair<bool, std::string>> results;
    EventObserver observer =
        events.addObserver(EventName::SaveRecordResult, [&](const EventPayload& payload) {
          results.emplace_back(payload.integer(EventKey::Result).value_or(0) == 1,
                               payload.text(EventKey::FileName).value_or(""));
        });
    SavePipeline(events).thd_doSaveRecordFile(request);
    for (const auto& [ok, path] : results) {
      if (ok) {
        out << path << "\n";
      } else {
        err << "orvane-records: could not save " << path << "\n";
        status = kFailed;
      }
    }
    if (p.options.count("remove-captures")) {
      // A staged capture that the pipeline consumed has its finished file; only then the input goes.
      if (haveMe && !fs::exists(request.infilename, ec))
        ::unlink(me.c_str());
      if (havePart && !fs::exists(request.outfilename, ec))
        ::unlink(part.c_str());
    }
  }
  fs::remove_all(temp, ec); // only links or copies of inputs that are still in place
  return status;
}

} // namespace

const char* RecordsCommand::usage() {
  return "usage: orvane-records COMMAND ...\n"
         "\n"
         "  list [FOLDER] [--json]     recordings of the folder (default: the recordings folder),\n"
         "                             newest first: path, start, duration, partner, flag, remark\n"
         "                             separated by tabs (tab, newline, backslash in texts as \\t, "
         "\\n, \\\\;\n"
         "                             other control characters as \\xHH or \\u00HH)\n"
         "  show FILE [--json]         every trailer field: own, partner, duration, start, flag, "
         "remark\n"
         "  remark FILE TEXT           rewrite the remark (at most 60 characters are kept)\n"
         "  flag FILE N                set the colour flag, N from 0 (none) to 5\n"
         "  save ME.wav PART.wav [--layout mono|stereo|separate] [--format wav|mp3|opus|flac]\n"
         "       [--out DIR] [--own HANDLE] [--partner HANDLE] [--duration SECONDS]\n"
         "       [--start UNIX_SECONDS] [--remove-captures]\n"
         "                             save two captures as the recorder does and print each "
         "finished\n"
         "                             file; the inputs stay unless --remove-captures is given\n"
         "\n"
         "With --json, list prints one array and show one object (keys path, own, partner,\n"
         "duration, start, flag, remark; start in seconds since 1970-01-01 UTC).\n"
         "Exit status: 0 done, 1 bad input or failed operation, 2 wrong usage.\n";
}

int RecordsCommand::run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        ConfigObject& settings) {
  if (args.empty()) {
    err << "orvane-records: missing command (try --help)\n";
    return kUsage;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << usage();
    return kOk;
  }
  Parsed p;
  if (command == "list" || command == "show")
    p = parse(args, 1, {}, {"json", "help"});
  else if (command == "remark" || command == "flag")
    p = parse(args, 1, {}, {"help"});
  else if (command == "save")
    p = parse(args, 1, {"layout", "format", "out", "own", "partner", "duration", "start"},
              {"remove-captures", "help"});
  else {
    err << "orvane-records: unknown command: " << command << " (try --help)\n";
    return kUsage;
  }
  if (!p.error.empty()) {
    err << "orvane-records: " << p.error << "\n";
    return kUsage;
  }
  if (p.options.count("help")) {
    out << usage();
    return kOk;
  }
  if (command == "list")
    return listCommand(p, out, err, settings);
  if (command == "show")
    return showCommand(p, out, err);
  if (command == "save")
    return saveCommand(p, out, err, settings);
  return rewriteCommand(command, p, err);
}

namespace {
// The code point of the C1 control character (U+0080 to U+009F) that starts at text[i] in UTF-8, or 0.
unsigned c1ControlAt(const std::string& text, std::size_t i) {
  if (i + 1 >= text.size() || static_cast<unsigned char>(text[i]) != 0xC2)
    return 0;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9F ? next : 0;
}

bool isC0OrDelete(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// "\\u00HH" (wide) or "\\xHH".
std::string hexEscape(bool wide, unsigned value) {
  char buffer[8];
  if (wide)
    std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
  else
    std::snprintf(buffer, sizeof buffer, "\\x%02x", value);
  return buffer;
}
} // namespace

std::string RecordsCommand::jsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (isC0OrDelete(u)) {
      out += hexEscape(true, u);
    } else if (const unsigned control = c1ControlAt(text, i)) {
      out += hexEscape(true, control);
      ++i;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string RecordsCommand::terminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (isC0OrDelete(u)) {
      out += hexEscape(false, u);
    } else if (const unsigned control = c1ControlAt(text, i)) {
      out += hexEscape(true, control);
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string RecordsCommand::isoLocalTime(double secondsSince1970) {
  if (!std::isfinite(secondsSince1970))
    return "";
  const auto t = static_cast<std::time_t>(std::floor(secondsSince1970));
  std::tm local{};
  if (!localtime_r(&t, &local))
    return "";
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                (std::labs(offset) % 3600) / 60);
  return std::string(buffer) + zone;
}
