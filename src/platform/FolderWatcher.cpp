#include "platform/FolderWatcher.h"

#include "util/Log.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                        IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
} // namespace

FolderWatcher::FolderWatcher(QObject* parent) : QObject(parent) {
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) {
    logLine(std::string("Cannot follow the recordings folder: ") + std::strerror(errno));
    return;
  }
  m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
}

FolderWatcher::~FolderWatcher() {
  if (m_fd >= 0)
    ::close(m_fd);
}

bool FolderWatcher::setFolder(const QString& path) {
  if (path == m_folder && m_watch >= 0)
    return true;
  removeWatch();
  m_folder = path;
  if (m_fd < 0 || path.isEmpty())
    return false;
  const QByteArray encoded = QFile::encodeName(path);
  m_watch = inotify_add_watch(m_fd, encoded.constData(), kFolderEvents | IN_ONLYDIR);
  if (m_watch < 0)
    logLine("Cannot follow the recordings folder " + path.toStdString() + ": " + std::strerror(errno));
  return m_watch >= 0;
}

void FolderWatcher::removeWatch() {
  if (m_watch >= 0)
    inotify_rm_watch(m_fd, m_watch);
  m_watch = -1;
}

void FolderWatcher::readEvents() {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events of a folder no longer followed may still be queued.
      if (m_watch < 0 || event->wd != m_watch)
        continue;
      any = true;
      // The folder itself went away: the kernel has dropped the watch.
      if (event->mask & IN_IGNORED)
        m_watch = -1;
    }
  }
  if (any)
    emit changed();
}
