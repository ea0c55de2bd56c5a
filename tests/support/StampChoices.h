#pragma once

#include <string>
#include <vector>

// Names already in the recordings folder, and the stamp a new recording of the same second gets.
// "S" stands for the plain stamp of that second. Every program that names recordings must choose
// alike, so the recorder's tests and the tool's run this one table.
struct StampChoice {
  std::vector<std::string> taken;
  std::string chosen;
};

inline const std::vector<StampChoice>& stampChoices() {
  static const std::vector<StampChoice> table = {
      {{}, "S"},
      {{"S.wav"}, "S-2"},
      {{"S.mp3"}, "S-2"},
      {{"S_me.wav"}, "S-2"},
      {{"S_part.mp3"}, "S-2"},
      {{"S.wav", "S-2.wav"}, "S-3"},
      {{"S.wav", "S-2_me.mp3", "S-3_part.wav"}, "S-4"},
      {{"S.wav", "S-3.wav"}, "S-2"},
      {{"S-2.wav"}, "S"},
      {{"S.wav.bak", "S.ogg", "S_me.wav.part"}, "S"},
  };
  return table;
}

// The row's name with "S" replaced by the stamp.
inline std::string withStamp(const std::string& name, const std::string& stamp) {
  return stamp + name.substr(1);
}
