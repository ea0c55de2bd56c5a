#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Reports changes to one folder and to the files directly in it: created, removed, renamed, written
// or given other attributes. One inotify watch covers a folder of any size, where a watch per file
// costs the toolkit's watcher time that grows with the square of the count and can run out of the
// system's watches.
class FolderWatcher : public QObject {
  Q_OBJECT
public:
  explicit FolderWatcher(QObject* parent = nullptr);
  ~FolderWatcher() override;

  // Follows this folder instead of the last one; an empty path follows nothing. Setting the same
  // folder again watches it anew if it had gone away. Answers whether the folder is watched.
  bool setFolder(const QString& path);
  QString folder() const { return m_folder; }
  bool isWatching() const { return m_watch >= 0; }

signals:
  // Once for each batch of events that arrive together.
  void changed();

private:
  void readEvents();
  void removeWatch();

  int m_fd = -1;
  int m_watch = -1;
  QString m_folder;
  QSocketNotifier* m_notifier = nullptr;
};
