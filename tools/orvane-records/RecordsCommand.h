#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class ConfigObject;

// The `orvane-records` command line: list, show, remark, flag and save, on the recorder's own
// library, trailer and save code. Qt-free; the program's entry supplies the user's settings.
class RecordsCommand {
public:
  // args without the program name. Returns the exit status: 0 success, 1 bad input or a failed
  // operation, 2 a usage error. Messages for people go to err, one line each.
  static int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 ConfigObject& settings);

  static const char* usage();

  // Helpers shared with tests.
  // A JSON string; every control character (C0, DEL, C1) as a \u escape.
  static std::string jsonString(const std::string& text);
  // The text as one tab-free line that cannot steer a terminal: backslash, newline, carriage
  // return and tab as \\, \n, \r, \t; other control characters as \xHH (C0, DEL) or \u00HH (C1).
  static std::string terminalText(const std::string& text);
  // "2014-03-05T09:07:03+01:00": local time with its offset.
  static std::string isoLocalTime(double secondsSince1970);
};
