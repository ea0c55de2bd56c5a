#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class ConfigObject;
class SystemInfo;

// The `orvane-records` command line: list, show, remark, flag and save, on the recorder's own
// library, trailer and save code. Qt-free; the program's entry supplies the user's settings.
class RecordsCommand {
public:
  // args without the program name. Returns the exit status: 0 success, 1 bad input or a failed
  // operation, 2 a usage error. Messages for people go to err, one line each.
  static int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 ConfigObject& settings, SystemInfo& systemInfo);

  static const char* usage();

  // Helpers shared with tests.
  static std::string jsonString(const std::string& text);
  // "2014-03-05T09:07:03+01:00": local time with its offset.
  static std::string isoLocalTime(double secondsSince1970);
  // The recorder's file stamp "MM_dd_yyyy HH_mm_ss" in local time.
  static std::string fileStamp(double secondsSince1970);
};
