#include "platform/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

void QtMainQueue::dispatchAsync(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app)
    return;
  QMetaObject::invokeMethod(
      app, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}
