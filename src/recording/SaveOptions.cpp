#include "recording/SaveOptions.h"

#include "config/ConfigObject.h"

SaveOptions SaveOptions::fromSettings(ConfigObject& config) {
  SaveOptions options;
  options.recordFolder = config.getRecordPath();
  options.mix2OneFile = config.mix2OneFile();
  options.save2Channel = config.save2Channel();
  options.format = config.audioFormat();
  options.recordMe = config.recordMe();
  options.recordPartner = config.recordPartner();
  return options;
}
