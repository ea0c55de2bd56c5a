#pragma once

#include "skype/AttachStatus.h"
#include "skype/CallReports.h"
#include "skype/ClientCommands.h"
#include "skype/SkypeAPI.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class EventCenter;

// The recorder's one link to the chat client: announces and attaches, keeps what the client said
// about the connection and the signed-in user, sends the commands the recorder needs, and parses
// every line the client delivers into that state, call reports and application events.
class SkypeObject : public SkypeAPIDelegate, public ClientCommands {
public:
  static constexpr const char* kClientApplicationName = "Orvane Recorder for Mac";

  // The process's link over the API set by setSharedAPI, reporting calls to the receiver set by
  // setSharedCallReports; the first call announces the recorder.
  static SkypeObject& SkypeManager();
  // Not owned; call before the first SkypeManager(). Without one the link talks to nobody.
  static void setSharedAPI(SkypeAPI* api);
  // Not owned; call before the first SkypeManager(). Without one call reports go nowhere.
  static void setSharedCallReports(CallReports* calls);

  // A link of its own: registers as the API's delegate and announces nothing.
  SkypeObject(SkypeAPI& api, EventCenter& center, CallReports& calls);
  ~SkypeObject() override;
  SkypeObject(const SkypeObject&) = delete;
  SkypeObject& operator=(const SkypeObject&) = delete;

  std::string userHandle() const override;
  std::string skypeVersion() const;
  AttachStatus attachedSkype() const { return m_attachedSkype.load(); }
  std::int32_t skypeStatus() const { return m_skypeStatus.load(); }
  std::int32_t userStatus() const { return m_userStatus.load(); }
  std::string userFullName() const;
  std::string userMood() const;

  void connect();
  void disconnect();
  void sendSkypeCommand(const std::string& command) override;
  bool skypeIsRunning();
  bool skypeIsValid();

  void cmd_getUserFullName();
  void cmd_getUserStatus();
  void cmd_getWallpaper();
  void cmd_getUserFullName2();
  void cmd_getUserMoodText();
  // ClientCommands
  void cmd_getCallPartnerid(std::int64_t callid) override;
  void cmd_getCallPartnerHandle(std::uint64_t callid) override;

  // SkypeAPIDelegate
  std::string clientApplicationName() override;
  void skypeAttachResponse(std::uint32_t code) override;
  void skypeNotificationReceived(const std::string& line) override;
  void skypeBecameAvailable() override;
  void skypeBecameUnavailable() override;

  // The parser.
  void parseSkypeCommand(const std::string& line);
  void parseCallDuration(std::int64_t callid, std::int64_t duration);
  void parseCallStatus(std::int64_t callid, const std::string& statusWord);

  // Splits at every single blank; adjacent blanks give empty words.
  static std::vector<std::string> splitWords(const std::string& line);
  // The words from `first` on, each after one blank, with blanks and tabs trimmed from both ends.
  static std::string joinFrom(const std::vector<std::string>& words, std::size_t first);
  // Leading white space, optional sign, digits up to the first other character, clamped to the
  // signed 32-bit range; no digits read as 0.
  static std::int64_t readNumber(const std::string& word);
  // A call id as the client writes it: a decimal from 1 to 2147483647, digits only, no leading zero.
  // Nothing for any other word: a line about such a call is ignored.
  static std::optional<std::int64_t> readCallId(const std::string& word);

private:
  void parseCallPartnerHandle(std::int64_t callid, const std::string& handle);
  void setUserHandle(const std::string& value);
  void setSkypeVersion(const std::string& value);
  void setUserFullName(const std::string& value);
  void setUserMood(const std::string& value);
  void postAttachStatus();

  SkypeAPI& m_api;
  EventCenter& m_center;
  CallReports& m_calls;

  mutable std::mutex m_mutex; // guards the texts below, each read and written whole
  std::string m_userHandle;
  std::string m_skypeVersion;
  std::atomic<AttachStatus> m_attachedSkype{AttachStatus::NotAttached};
  std::atomic<std::int32_t> m_skypeStatus{0};
  std::atomic<std::int32_t> m_userStatus{0};
  std::string m_userFullName;
  std::string m_userMood;
};
