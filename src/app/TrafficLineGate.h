// When the headless program writes the traffic line to its log: on a terminal each second it
// changes, as the window shows it; into a file or the journal at most once a minute, so that a
// busy server does not fill the log with 86,400 lines a day. One thread (the program's timer).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/Clock.h"

class TTrafficLineGate {
 public:
  static constexpr uint64_t kFileInterval = 60000;  // milliseconds between lines when not on a terminal

  TTrafficLineGate(bool terminal, TTickSource tick) : FTerminal(terminal), FTick(std::move(tick)) {}

  // Whether `line` goes to the log now: only when it differs from the last one logged, and off a
  // terminal only a minute or more after it. `last` (the line at the stop) needs no minute.
  bool Admit(const std::string& line, bool last = false);

 private:
  const bool FTerminal;
  const TTickSource FTick;
  std::string FLogged;
  bool FAny = false;
  uint64_t FLoggedAt = 0;
};
