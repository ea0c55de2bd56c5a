#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "platform/QtMainQueue.h"
#include "support/FixedSystemInfo.h"
#include "util/Platform.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Also when the program is run by hand, or only asked for its list of tests.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  static FixedSystemInfo systemInfo;
  static QtMainQueue mainQueue;
  Platform::setSystemInfo(&systemInfo);
  Platform::setMainQueue(&mainQueue);
  ConfigObject::setSharedStore(std::make_shared<MemoryPreferencesStore>());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
