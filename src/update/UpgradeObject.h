#pragma once

#include "update/HttpClient.h"
#include "update/UpgradeRetryControl.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class EventCenter;

// What the update service told this installation to do.
struct UpgradeReply {
  static constexpr int kNothing = 0;
  static constexpr int kOptional = 1;
  static constexpr int kMandatory = 2;
  static constexpr int kOpenAndQuit = 3;
  static constexpr int kQuit = 5;

  int status = kNothing;
  std::string url;
  bool operator==(const UpgradeReply& other) const { return status == other.status && url == other.url; }
};

// One update check: asks the update service once asynchronously, and on an answer other than 200
// retries on worker threads, after random pauses, until a 200 arrives. The result is posted as
// "notify_upgradeResult".
class UpgradeObject : public std::enable_shared_from_this<UpgradeObject> {
public:
  static constexpr unsigned kMaxPauseSeconds = 14;

  struct Environment {
    std::shared_ptr<HttpClient> http;             // null: the process's client
    std::string host;                             // service host, "host[:port]"; empty: no check
    std::function<std::string()> userHandle;      // the signed-in user's handle, read per request
    std::function<void(unsigned seconds)> sleep;  // empty: pauses on the retry control
    std::function<std::uint32_t()> random;        // empty: a random device
    std::shared_ptr<UpgradeRetryControl> retries; // null: the process's control
    EventCenter* center = nullptr;                // null: the process's event centre
  };

  // Checkers live as long as their request or retry needs them, so they are always shared.
  static std::shared_ptr<UpgradeObject> create(Environment environment);

  // The process's HTTP client, set once by the desktop at start.
  static void setHttpClient(std::shared_ptr<HttpClient> client);
  // ORVANE_UPDATE_HOST from the environment, else the build setting; empty turns the check off.
  static std::string updateHost();

  // Starts the first request and returns at once. Without a host nothing is sent.
  void doUpgrade_Async();
  // Sends the request on the calling thread; posts on 200, otherwise starts the next retry thread.
  void doUpgrade_Sync();
  // A retry thread's body: a random pause of 0 to 14 seconds, then doUpgrade_Sync.
  void thd_checkUpgrade();

  // HTTP status of the first response; 0 until it arrives.
  std::int64_t statusCode() const { return m_statusCode; }

  // The service address with its query, percent-escaped.
  static std::string buildRequestUrl(const std::string& host, const std::string& version,
                                     const std::string& osVersion, const std::string& handle);
  // Escapes what may not stand in a URL as UTF-8 "%XX"; separators stay.
  static std::string percentEscape(const std::string& text);
  static UpgradeReply parseReply(const std::string& body);
  // Only web addresses are handed to the browser: the reply comes unauthenticated from the network.
  static bool isOpenableAddress(const std::string& url);

private:
  explicit UpgradeObject(Environment environment);
  std::string requestUrl() const;
  void postResult(const std::string& body);
  void startRetryThread();

  Environment m_env;
  std::atomic<std::int64_t> m_statusCode{0};
};
