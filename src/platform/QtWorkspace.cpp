/*
 * Opens addresses and files, and shows a file in its folder, on a freedesktop desktop. openUrl and
 * openFile go through launch. launch runs xdg-open as a child process and watches its exit, or
 * uses QDesktopServices when xdg-open cannot be found. selectFile asks the file manager over the
 * session bus to show the file, and opens the folder through launch when the bus or the call
 * fails. Failures that come later are reported through openFailed, so a true result only means the
 * request was handed on.
 */
#include "platform/QtWorkspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {
constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";
constexpr const char* kOpener = "xdg-open";
} // namespace

QtWorkspace::QtWorkspace(QObject* parent) : QObject(parent) {}

bool QtWorkspace::openUrl(const std::string& url) {
  const QString text = QString::fromStdString(url);
  return launch(QUrl(text), text);
}

bool QtWorkspace::openFile(const std::string& path) {
  const QString file = QString::fromStdString(path);
  return launch(QUrl::fromLocalFile(file), file);
}

bool QtWorkspace::selectFile(const std::string& path) {
  const QString file = QString::fromStdString(path);
  // The folder is the fallback, opened when the bus is missing or the call fails.
  const QString folderPath = QFileInfo(file).absolutePath();
  const QUrl folder = QUrl::fromLocalFile(folderPath);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return launch(folder, folderPath);
  QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath,
                                                     kFileManagerInterface, QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URIs and a startup id, which is left empty here.
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // Asynchronous, so the window never waits for the file manager to start.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, folder, folderPath](QDBusPendingCallWatcher* w) {
            if (w->isError())
              launch(folder, folderPath);
            w->deleteLater();
          });
  // True as soon as the call is sent; a later error is handled by the fallback above.
  return true;
}

// QDesktopServices hands the request to xdg-open and forgets it, so "no application for this" is only
// printed on standard error. Running the opener ourselves lets its exit status reach the user.
bool QtWorkspace::launch(const QUrl& url, const QString& target) {
  const QString opener = QStandardPaths::findExecutable(QString::fromUtf8(kOpener));
  if (opener.isEmpty()) {
    if (QDesktopServices::openUrl(url))
      return true;
    emit openFailed(target);
    return false;
  }
  // Parented to this object so it outlives launch. The process deletes itself on finishing or on
  // failing to start.
  auto* process = new QProcess(this);
  process->setProgram(opener);
  // Local files are passed as plain paths and everything else as the full address.
  process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  connect(process, &QProcess::finished, this,
          [this, process, target](int exitCode, QProcess::ExitStatus status) {
            // A crash or a non-zero exit, as when no application handles the target, counts as a
            // failure.
            if (status != QProcess::NormalExit || exitCode != 0)
              emit openFailed(target);
            process->deleteLater();
          });
  connect(process, &QProcess::errorOccurred, this, [this, process, target](QProcess::ProcessError error) {
    // A process that fails to start never emits finished, so it is reported and deleted here.
    // Other errors are left to the finished handler.
    if (error != QProcess::FailedToStart)
      return;
    emit openFailed(target);
    process->deleteLater();
  });
  process->start();
  return true;
}
