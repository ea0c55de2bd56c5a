#pragma once

#include "config/AudioFormat.h"

#include <string>

class ConfigObject;

// The settings a save follows. They are read once, when a recording starts, so a change made during
// the call applies to the next call and never to one half of this one.
struct SaveOptions {
  std::string recordFolder;  // where the finished files go
  bool mix2OneFile = true;   // one file for both sides, or one per side
  bool save2Channel = false; // the one file with a channel per side instead of a mono mix
  AudioFormat format = AudioFormat::Mp3;
  bool recordMe = true;      // the per-side layout saves the local side
  bool recordPartner = true; // the per-side layout saves the far side

  static SaveOptions fromSettings(ConfigObject& config);
};
