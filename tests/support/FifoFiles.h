#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// FIFOs planted among recordings, and a guard for code that must not block on them.
namespace FifoFiles {

inline void make(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Runs work on a thread of its own. Work still running after a generous while is blocked on one of
// the FIFOs: each is opened for writing once, which releases a reader waiting in open(), and the
// test fails instead of hanging.
inline void runWithoutBlocking(const std::function<void()>& work, const std::vector<std::string>& fifos) {
  std::future<void> done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    done.get();
    return;
  }
  ADD_FAILURE() << "blocked on a FIFO";
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const std::string& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0)
        ::close(fd);
    }
  }
  done.get();
}

} // namespace FifoFiles
