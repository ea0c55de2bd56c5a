#pragma once

#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "recording/CallManager.h"
#include "recording/SaveRequest.h"
#include "skype/SkypeObject.h"
#include "support/FakeSkypeAPI.h"
#include "support/FixedSystemInfo.h"
#include "support/TempDir.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A private client link over a scripted API, with its own event centre, call registry, settings
// (folders in a temporary directory), a settable clock and a capture of every save request.
// The timeline lists commands and the link's events in the order they happened.
class LinkHarness {
public:
  // 5 March 2014 09:07:03 UTC
  static constexpr double kDefaultNow = 1394010423.0;

  LinkHarness();
  ~LinkHarness();
  LinkHarness(const LinkHarness&) = delete;
  LinkHarness& operator=(const LinkHarness&) = delete;

  // Timeline entries: "command <line>" and "event <name>" with " key=value" for each payload entry.
  std::vector<std::string> timeline() const;
  std::vector<std::string> events() const; // the event entries only, without the "event " prefix
  void clearTimeline();
  std::vector<SaveRequest> saves() const;
  // Saves handed over stay running until this reports them finished, as a save thread would.
  void finishSaves();

  // Hands one line to the link as the client would.
  void line(const std::string& text) { api.deliver(text); }
  std::shared_ptr<SkypeCallObject> call(std::uint64_t id) const { return calls.getCallObject(id); }
  // What the registry gives the calls it creates from the link's reports: this harness's link,
  // centre, settings, registry, clock and save capture.
  SkypeCallObject::Environment environment();

  double now = kDefaultNow;
  TempDir dir;
  FixedSystemInfo systemInfo;
  std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
  std::unique_ptr<ConfigObject> config;
  EventCenter center;
  CallManager calls;
  FakeSkypeAPI api;
  std::unique_ptr<SkypeObject> link;

private:
  void note(const std::string& entry);

  mutable std::mutex m_mutex;
  std::vector<std::string> m_timeline;
  std::vector<SaveRequest> m_saves;
  std::vector<std::function<void()>> m_runningSaves;
  EventObserverBag m_observers;
};
