/*
 * Drops repeats of the last logged line; off a terminal, also lines within a minute, except the
 * last.
 */
#include "app/TrafficLineGate.h"

bool TTrafficLineGate::Admit(const std::string& line, bool last) {
  if (FAny && line == FLogged) return false;
  const uint64_t now = FTick();
  if (!FTerminal && !last && FAny && now - FLoggedAt < kFileInterval) return false;
  FLogged = line;
  FLoggedAt = now;
  FAny = true;
  return true;
}
