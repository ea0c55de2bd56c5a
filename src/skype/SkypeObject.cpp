#include "skype/SkypeObject.h"

#include "events/EventCenter.h"
#include "events/EventNames.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>

namespace {

// The link of a process that was given no API: every command goes nowhere, the client never runs.
class NoSkypeAPI : public SkypeAPI {
public:
  void setSkypeDelegate(SkypeAPIDelegate*) override {}
  void connect() override {}
  void disconnect() override {}
  void sendSkypeCommand(const std::string&) override {}
  bool isSkypeRunning() override { return false; }
  bool isSkypeAvailable() override { return false; }
  void announceAvailabilityRequest() override {}
  void announceAttachRequest(const std::string&) override {}
};

// Call reports of a process that was given no receiver.
class NoCallReports : public CallReports {
public:
  void callStatusReported(ClientCommands&, std::uint64_t, const std::string&) override {}
  void callDurationReported(std::uint64_t, std::int64_t) override {}
  void callPartnerReported(std::uint64_t, const std::string&) override {}
};

std::atomic<SkypeAPI*> g_sharedAPI{nullptr};
std::atomic<CallReports*> g_sharedCalls{nullptr};

const std::map<std::string, std::int32_t>& connectionStatusWords() {
  static const std::map<std::string, std::int32_t> words = {
      {"OFFLINE", 0}, {"CONNECTING", 1}, {"PAUSING", 2}, {"ONLINE", 3}, {"UNKNOWN", -1}};
  return words;
}

const std::map<std::string, std::int32_t>& userStatusWords() {
  // Both spellings of "do not disturb" occur.
  static const std::map<std::string, std::int32_t> words = {
      {"UNKNOWN", -1},      {"OFFLINE", 0}, {"ONLINE", 1},    {"AWAY", 2},      {"NOTAVAILABLE", 3},
      {"DONTOTDISTURB", 4}, {"DND", 4},     {"INVISIBLE", 5}, {"LOGGEDOUT", 6}, {"SKYPEME", 7}};
  return words;
}

// ASCII only: no other letter may turn into a keyword.
std::string upperAscii(std::string word) {
  for (char& c : word) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

constexpr std::int32_t kOnline = 3;
constexpr std::int32_t kOffline = 0;

} // namespace

SkypeObject& SkypeObject::SkypeManager() {
  static SkypeObject* instance = [] {
    static NoSkypeAPI noAPI;
    static NoCallReports noCalls;
    SkypeAPI* api = g_sharedAPI.load();
    SkypeAPI& chosen = api ? *api : static_cast<SkypeAPI&>(noAPI);
    CallReports* calls = g_sharedCalls.load();
    // Lives to the end of the process, like the registry it reports to.
    auto* link = new SkypeObject(chosen, EventCenter::defaultCenter(), calls ? *calls : noCalls);
    chosen.announceAvailabilityRequest();
    chosen.announceAttachRequest(kClientApplicationName);
    return link;
  }();
  return *instance;
}

void SkypeObject::setSharedAPI(SkypeAPI* api) {
  g_sharedAPI = api;
}

void SkypeObject::setSharedCallReports(CallReports* calls) {
  g_sharedCalls = calls;
}

SkypeObject::SkypeObject(SkypeAPI& api, EventCenter& center, CallReports& calls)
    : m_api(api), m_center(center), m_calls(calls) {
  m_api.setSkypeDelegate(this);
}

SkypeObject::~SkypeObject() {
  m_api.setSkypeDelegate(nullptr);
}

std::string SkypeObject::userHandle() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_userHandle;
}

std::string SkypeObject::skypeVersion() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_skypeVersion;
}

std::string SkypeObject::userFullName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_userFullName;
}

std::string SkypeObject::userMood() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_userMood;
}

void SkypeObject::setUserHandle(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_userHandle = value;
}

void SkypeObject::setSkypeVersion(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_skypeVersion = value;
}

void SkypeObject::setUserFullName(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_userFullName = value;
}

void SkypeObject::setUserMood(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_userMood = value;
}

void SkypeObject::connect() {
  m_api.connect();
}

void SkypeObject::disconnect() {
  m_api.disconnect();
}

void SkypeObject::sendSkypeCommand(const std::string& command) {
  m_api.sendSkypeCommand(command);
}

bool SkypeObject::skypeIsRunning() {
  return m_api.isSkypeRunning();
}

bool SkypeObject::skypeIsValid() {
  return m_api.isSkypeAvailable();
}

void SkypeObject::cmd_getUserFullName() {
  sendSkypeCommand("GET USER " + userHandle() + " FULLNAME");
}

void SkypeObject::cmd_getUserStatus() {
  sendSkypeCommand("GET USER " + userHandle() + " STATUS");
}

void SkypeObject::cmd_getWallpaper() {
  sendSkypeCommand("GET PROFILE WALLPAPER");
}

void SkypeObject::cmd_getUserFullName2() {
  sendSkypeCommand("GET PROFILE FULLNAME");
}

void SkypeObject::cmd_getUserMoodText() {
  sendSkypeCommand("GET USER " + userHandle() + " MOOD_TEXT");
}

void SkypeObject::cmd_getCallPartnerid(std::int64_t callid) {
  sendSkypeCommand("GET CALL " + std::to_string(callid) + " PARTNER HANDLE ");
}

void SkypeObject::cmd_getCallPartnerHandle(std::uint64_t callid) {
  sendSkypeCommand("GET CALL " + std::to_string(callid) + " PARTNER_HANDLE");
}

std::string SkypeObject::clientApplicationName() {
  return kClientApplicationName;
}

void SkypeObject::skypeAttachResponse(std::uint32_t code) {
  if (code == 1) {
    m_attachedSkype = AttachStatus::Attached;
    cmd_getUserFullName2();
  } else if (code == 0) {
    m_attachedSkype = AttachStatus::NotAttached;
  } else {
    m_attachedSkype = AttachStatus::Refused;
  }
  postAttachStatus();
}

void SkypeObject::skypeNotificationReceived(const std::string& line) {
  parseSkypeCommand(line);
}

void SkypeObject::skypeBecameAvailable() {
  m_skypeStatus = kOnline;
  connect();
  m_attachedSkype = AttachStatus::NotAttached;
  postAttachStatus();
}

void SkypeObject::skypeBecameUnavailable() {
  m_skypeStatus = kOffline;
  m_attachedSkype = AttachStatus::NotAttached;
  postAttachStatus();
}

void SkypeObject::postAttachStatus() {
  m_center.post(EventName::AttachSkypeStatus,
                EventPayload{{EventKey::AttachStatus, attachStatusPayload(m_attachedSkype.load())}});
}

std::vector<std::string> SkypeObject::splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', start);
    if (blank == std::string::npos) {
      words.push_back(line.substr(start));
      return words;
    }
    words.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
}

std::string SkypeObject::joinFrom(const std::vector<std::string>& words, std::size_t first) {
  std::string joined;
  for (std::size_t i = first; i < words.size(); ++i) {
    joined += ' ';
    joined += words[i];
  }
  const auto begin = joined.find_first_not_of(" \t");
  if (begin == std::string::npos)
    return {};
  const auto end = joined.find_last_not_of(" \t");
  return joined.substr(begin, end - begin + 1);
}

std::int64_t SkypeObject::readNumber(const std::string& word) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::size_t i = 0;
  while (i < word.size() && std::isspace(static_cast<unsigned char>(word[i])))
    ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
    negative = word[i] == '-';
    ++i;
  }
  // Accumulates with saturation, so any run of digits stays in range.
  std::int64_t magnitude = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
    magnitude = std::min<std::int64_t>(magnitude * 10 + (word[i] - '0'), kMax + 1);
  const std::int64_t value = negative ? -magnitude : magnitude;
  return std::clamp(value, kMin, kMax);
}

std::optional<std::int64_t> SkypeObject::readCallId(const std::string& word) {
  constexpr std::size_t kMaxDigits = 10; // 2147483647
  if (word.empty() || word.size() > kMaxDigits || word[0] == '0')
    return std::nullopt;
  std::int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return value;
}

void SkypeObject::parseSkypeCommand(const std::string& line) {
  const std::vector<std::string> words = splitWords(line);
  if (words.size() < 2)
    return;
  const std::string keyword = upperAscii(words[0]);

  if (keyword == "SKYPEVERSION") {
    setSkypeVersion(words[1]);
    m_center.post(EventName::SkypeVersion);
  } else if (keyword == "CONNSTATUS") {
    const auto& table = connectionStatusWords();
    if (auto it = table.find(words[1]); it != table.end())
      m_skypeStatus = it->second;
  } else if (keyword == "CURRENTUSERHANDLE") {
    setUserHandle(words[1]);
    m_center.post(EventName::SkypeHandle);
    cmd_getUserFullName();
    cmd_getUserStatus();
  } else if (keyword == "USERSTATUS") {
    const auto& table = userStatusWords();
    if (auto it = table.find(words[1]); it != table.end())
      m_userStatus = it->second;
    cmd_getUserFullName();
    cmd_getUserStatus();
    cmd_getWallpaper();
    m_center.post(EventName::UserStatus, EventPayload{{EventKey::Status, std::int64_t{m_userStatus.load()}}});
  } else if (keyword == "USER") {
    if (words.size() < 3 || words[1] != userHandle())
      return;
    if (words[2] == "FULLNAME") {
      setUserFullName(joinFrom(words, 3));
      m_center.post(EventName::UserFullName);
    } else if (words[2] == "MOOD_TEXT") {
      setUserMood(joinFrom(words, 3));
      m_center.post(EventName::UserMoodText);
    }
  } else if (keyword == "PROFILE") {
    if (words[1] == "FULLNAME") {
      setUserFullName(joinFrom(words, 2));
      m_center.post(EventName::UserFullName);
    }
  } else if (keyword == "CALL") {
    if (words.size() < 4)
      return;
    const auto id = readCallId(words[1]);
    if (!id)
      return;
    const std::int64_t callid = *id;
    if (words[2] == "DURATION") {
      parseCallDuration(callid, readNumber(words[3]));
    } else if (words[2] == "STATUS") {
      parseCallStatus(callid, words[3]);
    } else if (words[2] == "PARTNER_HANDLE") {
      parseCallPartnerHandle(callid, joinFrom(words, 3));
    } else if (words[2] == "PARTNER" && words[3] == "HANDLE" && words.size() >= 5) {
      parseCallPartnerHandle(callid, joinFrom(words, 4));
    }
  }
}

void SkypeObject::parseCallDuration(std::int64_t callid, std::int64_t duration) {
  m_calls.callDurationReported(static_cast<std::uint64_t>(callid), duration);
  m_center.post(EventName::CallDuration,
                EventPayload{{EventKey::CallId, callid}, {EventKey::CallDurationSeconds, duration}});
}

void SkypeObject::parseCallStatus(std::int64_t callid, const std::string& statusWord) {
  m_calls.callStatusReported(*this, static_cast<std::uint64_t>(callid), statusWord);
}

void SkypeObject::parseCallPartnerHandle(std::int64_t callid, const std::string& handle) {
  m_calls.callPartnerReported(static_cast<std::uint64_t>(callid), handle);
}
