#pragma once

#include "testsupport-ui/EventLoopWait.h"

#include <QApplication>

#include <gtest/gtest.h>

// The test program's entry: widgets need an application object before the first test.
#define ORVANE_UI_TEST_MAIN()                                                                                \
  int main(int argc, char** argv) {                                                                          \
    /* Test discovery runs the program without the tests' environment. */                                    \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                      \
      qputenv("QT_QPA_PLATFORM", "offscreen");                                                               \
    QApplication app(argc, argv);                                                                            \
    ::testing::InitGoogleTest(&argc, argv);                                                                  \
    return RUN_ALL_TESTS();                                                                                  \
  }
