#pragma once

#include <functional>

class QObject;

// The desktop layer's one way to hand work to an object's thread (the main thread for every
// widget and service). The work is queued on the object, so it is dropped, not run, when the object
// is destroyed before the event loop gets to it.
class QueuedWork {
public:
  // Always through the event loop: runs after the caller has returned, never inside it.
  static void later(QObject* context, std::function<void()> work);
  // At once when called on the object's thread, else as later.
  static void nowOrLater(QObject* context, std::function<void()> work);
};
