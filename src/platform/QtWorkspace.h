#pragma once

#include "util/Workspace.h"

#include <QObject>
#include <QString>

class QUrl;

// Opens with the desktop's default applications; shows a file through the freedesktop file manager
// interface on the session bus, falling back to opening its folder. A request nothing on the desktop
// can handle is reported through openFailed, so the window can say so instead of staying silent.
class QtWorkspace : public QObject, public Workspace {
  Q_OBJECT
public:
  explicit QtWorkspace(QObject* parent = nullptr);

  bool openUrl(const std::string& url) override;
  bool openFile(const std::string& path) override;
  bool selectFile(const std::string& path) override;

signals:
  // target: the address or path as the user knows it.
  void openFailed(const QString& target);

private:
  // Hands url to the desktop's opener without waiting for it; false when it cannot even be started.
  bool launch(const QUrl& url, const QString& target);
};
