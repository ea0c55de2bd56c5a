/*
 * Runs work in a QObject's thread: later always defers it through the event queue, and nowOrLater
 * runs it at once when already on that thread.
 */
#include "platform/QueuedWork.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

void QueuedWork::later(QObject* context, std::function<void()> work) {
  QMetaObject::invokeMethod(
      context, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void QueuedWork::nowOrLater(QObject* context, std::function<void()> work) {
  if (QThread::currentThread() == context->thread()) {
    work();
    return;
  }
  later(context, std::move(work));
}
