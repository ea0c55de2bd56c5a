#pragma once

// How a call with both sides recorded is saved, as the preferences offer it: one of three. The
// settings keep it in two switches (mix into one file; two channels in that file), so settings files
// keep their meaning.
enum class SaveLayout { MixedFile, TwoChannelFile, FilePerSide };

namespace SaveLayoutChoice {
struct Switches {
  bool mixToOneFile = true;
  bool twoChannels = false;
  bool operator==(const Switches& other) const {
    return mixToOneFile == other.mixToOneFile && twoChannels == other.twoChannels;
  }
};

SaveLayout fromSwitches(const Switches& switches);
// The switches for layout; one file per side leaves the two-channel switch as it was, since it
// only matters for a mixed file.
Switches switchesFor(SaveLayout layout, const Switches& current);
} // namespace SaveLayoutChoice
