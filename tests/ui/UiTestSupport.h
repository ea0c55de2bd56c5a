#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

// Runs the event loop until the condition holds or the time is up; answers the condition.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Runs the event loop for a while, for work that must NOT happen.
inline void spinEventLoop(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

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
