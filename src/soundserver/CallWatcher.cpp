#include "soundserver/CallWatcher.h"

#include "audio/TrailerLayout.h"
#include "util/Utf8Text.h"

#include <algorithm>
#include <map>

void CallWatcher::setWatchedApplications(std::vector<std::string> names) {
  m_watchesAny = std::find(names.begin(), names.end(), "*") != names.end();
  m_watched = std::move(names);
}

void CallWatcher::setIgnoredProcess(std::int64_t processId) {
  m_ignoredProcess = processId;
}

std::string CallWatcher::lowerCased(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

std::string CallWatcher::partnerName(const std::string& applicationName) {
  std::string name = applicationName;
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = ' ';
    }
  }
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) {
    return {};
  }
  name = name.substr(first, name.find_last_not_of(' ') + 1 - first);
  return Utf8Text::cutToBytes(name, TrailerLayout::kPartnerHandleSize - 1);
}

bool CallWatcher::watches(const AudioStream& stream, const std::string& name) const {
  if (name.empty() || stream.levelMeter) {
    return false;
  }
  if (m_ignoredProcess >= 0 && stream.processId == m_ignoredProcess) {
    return false;
  }
  if (m_watchesAny) {
    return true;
  }
  return std::find(m_watched.begin(), m_watched.end(), lowerCased(name)) != m_watched.end();
}

const ApplicationCall* CallWatcher::find(std::uint64_t id) const {
  for (const ApplicationCall& call : m_calls) {
    if (call.id == id) {
      return &call;
    }
  }
  return nullptr;
}

std::vector<CallWatcher::Change> CallWatcher::update(const std::vector<AudioStream>& streams, double now) {
  // Per application: its newest microphone stream and its playback streams.
  struct Seen {
    std::string name;
    std::optional<AudioStream> microphone;
    std::vector<PlaybackStream> playback;
  };
  std::map<std::string, Seen> seen;
  for (const AudioStream& stream : streams) {
    const std::string name = partnerName(stream.applicationName);
    if (!watches(stream, name)) {
      continue;
    }
    Seen& entry = seen[lowerCased(name)];
    if (entry.name.empty()) {
      entry.name = name;
    }
    if (stream.kind == AudioStream::Kind::Playback) {
      entry.playback.push_back({stream.index, stream.device});
    } else if (!stream.sourceIsMonitor && (!entry.microphone || stream.index > entry.microphone->index)) {
      entry.microphone = stream;
    }
  }

  std::vector<Change> ended;
  std::vector<Change> changed;
  for (auto it = m_calls.begin(); it != m_calls.end();) {
    ApplicationCall& call = *it;
    auto found = seen.find(lowerCased(call.application));
    if (found != seen.end() && found->second.microphone) {
      call.lastSeen = now;
      if (found->second.microphone->device != call.microphone) {
        call.microphone = found->second.microphone->device;
        changed.push_back({Change::Kind::MicrophoneMoved, call.id});
      }
    } else if (now - call.lastSeen >= kEndDelaySeconds) {
      ended.push_back({Change::Kind::Ended, call.id});
      it = m_calls.erase(it);
      continue;
    }
    // The far side follows the application's playback even while its microphone is between devices.
    std::vector<PlaybackStream> playback =
        found != seen.end() ? found->second.playback : std::vector<PlaybackStream>{};
    if (playback != call.playback) {
      call.playback = std::move(playback);
      changed.push_back({Change::Kind::PlaybackChanged, call.id});
    }
    ++it;
  }

  for (auto& [name, entry] : seen) {
    if (!entry.microphone) {
      continue;
    }
    // A lambda cannot capture a structured binding before C++20.
    const std::string& key = name;
    const bool known = std::any_of(m_calls.begin(), m_calls.end(), [&](const ApplicationCall& call) {
      return lowerCased(call.application) == key;
    });
    if (known) {
      continue;
    }
    ApplicationCall call;
    call.id = m_nextId--;
    call.application = entry.name;
    call.startedAt = now;
    call.lastSeen = now;
    call.microphone = entry.microphone->device;
    call.playback = entry.playback;
    m_calls.push_back(std::move(call));
    changed.push_back({Change::Kind::Started, m_calls.back().id});
  }

  ended.insert(ended.end(), changed.begin(), changed.end());
  return ended;
}

std::vector<CallWatcher::Change> CallWatcher::endAll() {
  std::vector<Change> ended;
  for (const ApplicationCall& call : m_calls) {
    ended.push_back({Change::Kind::Ended, call.id});
  }
  m_calls.clear();
  return ended;
}
