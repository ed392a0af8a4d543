// The signals that stop an installation: while one runs, SIGINT, SIGTERM and SIGHUP are only
// noted, so that it stops at the next step and puts everything back.
#pragma once

#include <atomic>
#include <csignal>

// The signal noted, set by the handler and read by the removal's workers too (a lock-free
// atomic, safe in both); 0 while none came.
extern std::atomic<int> stop_signal;

// A stop that no signal asked for (the installer is to end at once): `stop_signal` is set
// to a value below any signal's number, unless a signal came already.
void stop_unasked();

// The signal that stopped the installation, or 0.
int signal_stopped();

// While it lives, SIGINT, SIGTERM and SIGHUP are only noted in `stop_signal` (cleared when
// it begins); the earlier handling returns afterwards.
class Signals_noted {
public:
  Signals_noted();
  ~Signals_noted();
  Signals_noted(const Signals_noted &) = delete;
  Signals_noted &operator=(const Signals_noted &) = delete;

private:
  const int numbers[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction earlier[3];
};
