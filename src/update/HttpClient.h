#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The answer to one HTTP request.
struct HttpResponse {
  bool received = false; // false: no response at all (transport failure, time-out, cancelled)
  int status = 0;        // HTTP status when received
  std::string body;
};

// HTTP GET without cache and cookies, as the update check needs it.
class HttpClient {
public:
  static constexpr int kTimeoutSeconds = 60;
  // The update reply is one short line. A longer body is refused as soon as it outgrows this, and
  // reported like no response at all, so a broken or hostile service cannot fill the memory.
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

  virtual ~HttpClient() = default;
  // Starts the request and returns at once; done runs later on the main thread.
  virtual void getAsync(const std::string& url, std::function<void(const HttpResponse&)> done) = 0;
  // Sends the request on the calling thread (a worker, never the main thread) and waits for it;
  // gives up without a response as soon as cancelled() answers true.
  virtual HttpResponse getSync(const std::string& url, const std::function<bool()>& cancelled) = 0;
};
