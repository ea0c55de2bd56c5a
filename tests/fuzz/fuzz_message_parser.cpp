// Every line the chat client sends goes through the link's parser. Whatever the lines, the parser must
// not crash, and the recordings it starts and stops must stay consistent: every stop hands exactly
// one save request over, every recording gets file names of its own inside the recorder's folders,
// and no capture command names a path outside the temporary folder.
//
// Input: the first byte picks the settings (bit 0 record me, bit 1 record partner, bit 2 manual
// mode); the rest are lines separated by "\n". A line "\x01<digit>" is an attach response with that
// code, "\x02" makes the client go away and "\x03" come back.
#include "FuzzTempDir.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "recording/CallManager.h"
#include "recording/SaveRequest.h"
#include "skype/SkypeAPI.h"
#include "skype/SkypeObject.h"
#include "util/SystemInfo.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

class FuzzSystemInfo : public SystemInfo {
public:
  explicit FuzzSystemInfo(std::string documents) : m_documents(std::move(documents)) {}
  std::vector<std::string> preferredLanguages() const override { return {"en-US"}; }
  std::string osProductVersion() const override { return "12"; }
  std::string documentsDirectory() const override { return m_documents; }

private:
  std::string m_documents;
};

// Keeps the commands; the client's side is played by the fuzz input.
class ScriptedAPI : public SkypeAPI {
public:
  void setSkypeDelegate(SkypeAPIDelegate* value) override { delegate = value; }
  void connect() override {}
  void disconnect() override {}
  void sendSkypeCommand(const std::string& command) override { commands.push_back(command); }
  bool isSkypeRunning() override { return true; }
  bool isSkypeAvailable() override { return true; }
  void announceAvailabilityRequest() override {}
  void announceAttachRequest(const std::string&) override {}

  SkypeAPIDelegate* delegate = nullptr;
  std::vector<std::string> commands;
};

// The path inside a capture command's file="...", or nothing for another command.
bool capturePath(const std::string& command, std::string& path) {
  if (command.rfind("ALTER CALL ", 0) != 0)
    return false;
  const auto start = command.find("file=\"");
  if (start == std::string::npos)
    return false;
  check(command.back() == '"');
  path = command.substr(start + 6, command.size() - start - 7);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzTempDir dir;
  if (size == 0)
    return 0;
  const std::uint8_t settings = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  FuzzSystemInfo systemInfo(dir.file(""));
  auto store = std::make_shared<MemoryPreferencesStore>();
  ConfigObject config(store, systemInfo);
  config.setRecordMe((settings & 1) != 0);
  config.setRecordPartner((settings & 2) != 0);
  config.setRecordMode((settings & 4) ? RecordMode::Manual : RecordMode::Automatic);
  const std::string tempFolder = config.getRecordTempPath();
  const std::string recordFolder = config.getRecordPath();

  EventCenter center;
  CallManager calls;
  ScriptedAPI api;
  double clock = 1394010423.0;
  std::vector<SaveRequest> saves;
  int started = 0;
  int stopped = 0;
  EventObserverBag observers;
  observers.add(center.addObserver(EventName::StartRecord, [&](const EventPayload&) { ++started; }));
  observers.add(center.addObserver(EventName::StopRecord, [&](const EventPayload&) {
    ++stopped;
    check(stopped <= started);
  }));

  SkypeCallObject::Environment environment;
  environment.center = &center;
  environment.config = &config;
  environment.now = [&clock] { return clock; };
  environment.save = [&saves](SaveRequest request, std::function<void()> finished) {
    saves.push_back(std::move(request));
    finished();
  };
  {
    calls.setCallEnvironment(environment);
    SkypeObject link(api, center, calls);
    std::size_t begin = 0;
    int lineNumber = 0;
    while (begin <= text.size()) {
      auto end = text.find('\n', begin);
      if (end == std::string::npos)
        end = text.size();
      const std::string line = text.substr(begin, end - begin);
      begin = end + 1;
      // Some lines share a second, so recordings can start within the same second.
      clock += (++lineNumber % 3 == 0) ? 0.0 : 1.0;
      if (line.size() == 2 && line[0] == '\x01')
        link.skypeAttachResponse(static_cast<std::uint8_t>(line[1]) - '0');
      else if (line == "\x02")
        link.skypeBecameUnavailable();
      else if (line == "\x03")
        link.skypeBecameAvailable();
      else
        link.skypeNotificationReceived(line);
    }

    int recording = 0;
    for (const auto& call : calls.callList()) {
      if (call->isRecording())
        ++recording;
    }
    check(started - stopped == recording);
  }

  check(static_cast<int>(saves.size()) == stopped);
  std::set<std::string> stamps;
  for (const SaveRequest& save : saves) {
    check(!save.stamp.empty());
    check(stamps.insert(save.stamp).second); // never two recordings on one set of files
    check(save.infilename == tempFolder + save.stamp + "_me.wav");
    check(save.outfilename == tempFolder + save.stamp + "_part.wav");
    check(save.outputfilename == recordFolder + save.stamp + ".wav");
  }
  for (const std::string& command : api.commands) {
    std::string path;
    if (capturePath(command, path) && !path.empty()) {
      check(path.rfind(tempFolder, 0) == 0);
      check(path.find('"') == std::string::npos);
      check(path.find('\n') == std::string::npos);
    }
  }
  return 0;
}
