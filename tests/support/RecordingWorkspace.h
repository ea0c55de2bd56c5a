#pragma once

#include "util/Workspace.h"

#include <mutex>
#include <string>
#include <vector>

// Records what it was asked to open or show.
class RecordingWorkspace : public Workspace {
public:
  struct Request {
    std::string kind; // "url", "file" or "select"
    std::string target;
    bool operator==(const Request& other) const { return kind == other.kind && target == other.target; }
  };

  bool openUrl(const std::string& url) override { return add("url", url); }
  bool openFile(const std::string& path) override { return add("file", path); }
  bool selectFile(const std::string& path) override { return add("select", path); }

  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

private:
  bool add(const char* kind, const std::string& target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back({kind, target});
    return true;
  }
  mutable std::mutex m_mutex;
  std::vector<Request> m_requests;
};
