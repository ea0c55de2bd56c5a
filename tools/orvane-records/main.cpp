// orvane-records: the recorder's library, trailer and save pipeline for scripts.
#include "config/ConfigObject.h"
#include "orvane-records/RecordsCommand.h"
#include "platform/QSettingsPreferencesStore.h"
#include "platform/QtSystemInfo.h"

#include <QCoreApplication>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // The user's own settings, as the recorder reads them (recordings folder, layout, format).
  QCoreApplication app(argc, argv);
  QtSystemInfo systemInfo;
  ConfigObject settings(std::make_shared<QSettingsPreferencesStore>(), systemInfo);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return RecordsCommand::run(args, std::cout, std::cerr, settings);
}
