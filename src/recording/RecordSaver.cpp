#include "recording/RecordSaver.h"

#include "events/EventCenter.h"
#include "recording/RecordingJournal.h"
#include "recording/SavePipeline.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct SaveThread {
  std::thread thread;
  bool finished = false;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable allDone;
  std::list<SaveThread> threads;
  std::size_t running = 0;

  // Joins threads that have finished; called with the mutex held. A finished thread has only
  // its return left to run, so the join is immediate.
  void reapFinished() {
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->finished) {
        it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Registry& registry() {
  // Never destroyed: a save may still be finishing while static objects are torn down.
  static Registry* instance = new Registry;
  return *instance;
}

} // namespace

void RecordSaver::startSave(SaveRequest request, std::function<void()> finished) {
  startSave(std::move(request), EventCenter::defaultCenter(), std::move(finished));
}

void RecordSaver::startSave(SaveRequest request, EventCenter& events, std::function<void()> finished) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.reapFinished();
  r.threads.emplace_back();
  SaveThread* entry = &r.threads.back();
  ++r.running;
  entry->thread = std::thread([entry, request = std::move(request), &events, finished = std::move(finished)] {
    SavePipeline(events).thd_doSaveRecordFile(request);
    // The journal goes only once the save has used every capture; what is left is retried at start.
    RecordingJournal::beside(request).finishSave(request);
    if (finished)
      finished();
    Registry& reg = registry();
    std::lock_guard<std::mutex> done(reg.mutex);
    entry->finished = true;
    --reg.running;
    reg.allDone.notify_all();
  });
}

void RecordSaver::waitForAll() {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  r.allDone.wait(lock, [&] { return r.running == 0; });
  r.reapFinished();
}

std::size_t RecordSaver::runningCount() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.running;
}
