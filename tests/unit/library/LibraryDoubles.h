#pragma once

#include "library/RecordTable.h"
#include "util/MainQueue.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A main queue that keeps its work until the test runs it, from any thread.
class ManualMainQueue : public MainQueue {
public:
  void dispatchAsync(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_work.push_back(std::move(work));
  }
  std::size_t pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_work.size();
  }
  // Runs queued work in order, including work queued while running.
  void runAll() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_work.empty())
          return;
        work = std::move(m_work.front());
        m_work.pop_front();
      }
      work();
    }
  }

private:
  mutable std::mutex m_mutex;
  std::deque<std::function<void()>> m_work;
};

// Writes down what the library told it, one word per call ("insert0", "reset", "reload" ...).
class RecordingTable : public RecordTable {
public:
  std::vector<std::string> calls;

  void beginInsertRecord(std::size_t position) override { m_open = "insert" + std::to_string(position); }
  void endInsertRecord(std::size_t position) override { close("insert" + std::to_string(position)); }
  void beginRemoveRecord(std::size_t position) override { m_open = "remove" + std::to_string(position); }
  void endRemoveRecord(std::size_t position) override { close("remove" + std::to_string(position)); }
  void beginResetRecords() override { m_open = "reset"; }
  void endResetRecords() override { close("reset"); }
  void recordChanged(std::size_t position) override { calls.push_back("changed" + std::to_string(position)); }
  void recordWriteFailed(std::size_t position) override {
    calls.push_back("failed" + std::to_string(position));
  }
  void reloadData() override { calls.push_back("reload"); }

private:
  // A bracket whose end does not match its begin is written down as such.
  void close(const std::string& what) {
    calls.push_back(m_open == what ? what : "unbalanced:" + m_open + "/" + what);
    m_open.clear();
  }
  std::string m_open;
};
