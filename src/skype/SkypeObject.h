#pragma once

#include "recording/SkypeCallObject.h"
#include "skype/SkypeAPI.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CallManager;
class ConfigObject;
class EventCenter;

// The recorder's one link to the chat client: announces and attaches, keeps what the client said
// about the connection and the signed-in user, sends the commands the recorder needs, and parses
// every line the client delivers into that state, call updates and application events.
class SkypeObject : public SkypeAPIDelegate {
public:
  static constexpr const char* kClientApplicationName = "Orvane Recorder for Mac";

  // Attach states.
  static constexpr std::int32_t kNotAttached = 0;
  static constexpr std::int32_t kAttached = 1;
  static constexpr std::int32_t kAttachRefused = 2;

  // The process's link over the API set by setSharedAPI; the first call announces the recorder.
  static SkypeObject& SkypeManager();
  // Not owned; call before the first SkypeManager(). Without one the link talks to nobody.
  static void setSharedAPI(SkypeAPI* api);

  // A link of its own: registers as the API's delegate and announces nothing. Calls it registers
  // get the environment given here, with link and registry filled in.
  SkypeObject(SkypeAPI& api, EventCenter& center, CallManager& calls, ConfigObject& config,
              SkypeCallObject::Environment callEnvironment = {});
  ~SkypeObject() override;
  SkypeObject(const SkypeObject&) = delete;
  SkypeObject& operator=(const SkypeObject&) = delete;

  std::string userHandle() const;
  std::string skypeVersion() const;
  std::int32_t attachedSkype() const { return m_attachedSkype.load(); }
  std::int32_t skypeStatus() const { return m_skypeStatus.load(); }
  std::int32_t userStatus() const { return m_userStatus.load(); }
  std::string userFullName() const;
  std::string userMood() const;

  void connect();
  void disconnect();
  void sendSkypeCommand(const std::string& command);
  bool skypeIsRunning();
  bool skypeIsValid();

  void cmd_getUserFullName();
  void cmd_getUserStatus();
  void cmd_getWallpaper();
  void cmd_getUserFullName2();
  void cmd_getUserMoodText();
  // Sends the historical partner query, whose property name the client does not know.
  void cmd_getCallPartnerid(std::int64_t callid);
  // The partner query the client answers with "CALL <id> PARTNER_HANDLE <handle>".
  void cmd_getCallPartnerHandle(std::uint64_t callid);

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
  CallManager& m_calls;
  ConfigObject& m_config;
  SkypeCallObject::Environment m_callEnvironment;

  mutable std::mutex m_mutex; // guards the texts below, each read and written whole
  std::string m_userHandle;
  std::string m_skypeVersion;
  std::atomic<std::int32_t> m_attachedSkype{kNotAttached};
  std::atomic<std::int32_t> m_skypeStatus{0};
  std::atomic<std::int32_t> m_userStatus{0};
  std::string m_userFullName;
  std::string m_userMood;
};
