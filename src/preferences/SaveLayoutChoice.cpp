#include "preferences/SaveLayoutChoice.h"

namespace SaveLayoutChoice {

SaveLayout fromSwitches(const Switches& switches) {
  if (!switches.mixToOneFile)
    return SaveLayout::FilePerSide;
  return switches.twoChannels ? SaveLayout::TwoChannelFile : SaveLayout::MixedFile;
}

Switches switchesFor(SaveLayout layout, const Switches& current) {
  switch (layout) {
  case SaveLayout::MixedFile:
    return {true, false};
  case SaveLayout::TwoChannelFile:
    return {true, true};
  case SaveLayout::FilePerSide:
    return {false, current.twoChannels};
  }
  return current;
}

} // namespace SaveLayoutChoice
