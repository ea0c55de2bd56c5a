#pragma once

#include <string>

// The lock that lets one recorder run per user: two would pick the same stamps and take each other's
// live captures for interrupted ones. Held until the object goes (or the process ends, however).
class InstanceLock {
public:
  enum class State {
    Held,       // this process holds the lock
    HeldByOther // another recorder of the user is running
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock on the file at path without waiting. A lock file that cannot be opened at all
  // counts as held (logged): a recorder that refused to run would lose every call.
  State acquire(const std::string& path);

  // In the user's runtime folder ($XDG_RUNTIME_DIR), else the system's temporary folder with the
  // user id in the name.
  static std::string defaultPath();

private:
  int m_fd = -1;
};
