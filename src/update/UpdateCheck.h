#pragma once

#include "update/HttpClient.h"
#include "update/UpdateRetryControl.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class EventCenter;
class MainQueue;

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

// The update check: asks the update service once asynchronously, and on an answer other than 200
// retries on a worker thread after growing pauses, until a 200 arrives or the retries run out. The
// result is posted as "notify_upgradeResult". One check runs at a time per checker: checks asked for
// while one runs make a single further check after it, so a burst of requests cannot flood the
// service.
class UpdateCheck : public std::enable_shared_from_this<UpdateCheck> {
public:
  // Retry n waits between kFirstRetryPauseSeconds * 2^(n-1) seconds and twice that; the random part
  // keeps many installations from retrying in step.
  static constexpr unsigned kFirstRetryPauseSeconds = 15;
  static constexpr unsigned kMaxRetries = 5;

  struct Environment {
    std::shared_ptr<HttpClient> http;            // null: the process's client
    std::string host;                            // service host, "host[:port]"; empty: no check
    std::function<std::string()> userHandle;     // the signed-in user's handle, read per request
    std::function<void(unsigned seconds)> sleep; // empty: pauses on the retry control
    std::function<std::uint32_t()> random;       // empty: a random device
    std::shared_ptr<UpdateRetryControl> retries; // null: the process's control
    EventCenter* center = nullptr;               // null: the process's event centre
    MainQueue* mainQueue = nullptr; // null: the process's; starts a check asked for during another
  };

  // Checkers live as long as their request or retry needs them, so they are always shared.
  static std::shared_ptr<UpdateCheck> create(Environment environment);

  // The process's HTTP client, set once by the desktop at start.
  static void setHttpClient(std::shared_ptr<HttpClient> client);
  // ORVANE_UPDATE_HOST from the environment, else the build setting; empty turns the check off.
  static std::string updateHost();

  // Starts a check and returns at once; while one runs, only notes that another is wanted. Without
  // a host nothing is sent.
  void doUpgrade_Async();
  // Sends the request on the calling thread; posts on 200, otherwise starts the next retry thread
  // unless the retries have run out.
  void doUpgrade_Sync();
  // A retry thread's body: the retry's pause, then doUpgrade_Sync.
  void thd_checkUpgrade();

  // HTTP status of the latest check's first response; 0 until it arrives.
  std::int64_t statusCode() const { return m_statusCode; }
  bool checkRunning() const;
  // Seconds to wait before retry number retry (from 1), given a random draw.
  static unsigned retryPause(unsigned retry, std::uint32_t random);

  // The service address with its query, percent-escaped.
  static std::string buildRequestUrl(const std::string& host, const std::string& version,
                                     const std::string& osVersion, const std::string& handle);
  // Escapes what may not stand in a URL as UTF-8 "%XX"; separators stay.
  static std::string percentEscape(const std::string& text);
  static UpgradeReply parseReply(const std::string& body);
  // Only web addresses are handed to the browser: the reply comes unauthenticated from the network.
  static bool isOpenableAddress(const std::string& url);

private:
  explicit UpdateCheck(Environment environment);
  std::string requestUrl() const;
  void postResult(const std::string& body);
  void sendFirstRequest();
  void startRetryThread();
  // Ends the running check and starts the one asked for meanwhile, if any.
  void endCheck();

  Environment m_env;
  std::atomic<std::int64_t> m_statusCode{0};
  mutable std::mutex m_mutex;
  bool m_checkRunning = false; // guarded by m_mutex, like the two below
  bool m_checkAgain = false;
  unsigned m_retriesDone = 0;
};
