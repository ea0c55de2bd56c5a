/*
 * Posts work to the application object's event loop, or drops it when there is no application
 * object.
 */
#include "platform/QtMainQueue.h"

#include "platform/QueuedWork.h"

#include <QCoreApplication>

void QtMainQueue::dispatchAsync(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app)
    return;
  QueuedWork::later(app, std::move(work));
}
