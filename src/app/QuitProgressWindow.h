#pragma once

#include "config/TextTable.h"

#include <QDialog>

#include <cstddef>
#include <functional>

class QLabel;
class QTimer;

// Shown when the application is asked to quit while recordings are still being saved: waits,
// without blocking the event loop, until no save runs, then calls done.
class QuitProgressWindow : public QDialog {
  Q_OBJECT
public:
  static constexpr int kPollMs = 100;

  QuitProgressWindow(const std::string& applang, std::function<std::size_t()> runningSaves,
                     std::function<void()> done, QWidget* parent = nullptr);

  QLabel* message() const { return m_message; }
  // Checks the saves once; finishes when none runs.
  void poll();

protected:
  void reject() override; // the saves cannot be cancelled; Escape does nothing

private:
  TextTable m_lang;
  std::function<std::size_t()> m_runningSaves;
  std::function<void()> m_done;
  QLabel* m_message;
  QTimer* m_timer;
  bool m_finished = false;
};
