#pragma once

#include <functional>

// A quit the update service asked for. The service may ask at any moment, in the middle of a call;
// the quit happens only once the recorder is idle (no call recorded, no save running), so it never
// cuts a recording short. The owner calls poll() whenever the recorder may have become idle.
class IdleQuit {
public:
  // busy: true while a call is recorded or a save runs. quit: ends the application.
  IdleQuit(std::function<bool()> busy, std::function<void()> quit);

  // Quits at once when idle, else remembers the request.
  void request();
  // Quits if a request waits and the recorder is idle; answers whether it quit now.
  bool poll();
  bool pending() const { return m_pending; }

private:
  std::function<bool()> m_busy;
  std::function<void()> m_quit;
  bool m_pending = false;
};
