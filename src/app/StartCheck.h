// What a start in the working directory would meet, found before it is met: the addresses the
// program listens on (the start checks them before its long load pass) and, for --check, the
// settings file, the client directory and every listed file, in the operator's words.
// Main thread, before any service exists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/HeadlessOptions.h"

// The game port of the settings as they stand (bound and let go at once), and the metrics and
// browser console addresses apart from it: one line per problem. With `probeListeners` the
// listeners' addresses are bound and let go too (a start binds them for good instead). With
// `heldHere`, an address the instance running in the current directory holds is no problem: a
// reload or restart of that instance takes it over. It gets a line in `heldHere` instead.
std::vector<std::string> AddressProblems(const THeadlessOptions& options, bool probeListeners,
                                         std::vector<std::string>* heldHere = nullptr);

struct TCheckResult {
  std::vector<std::string> Problems;  // one line each, the load pass's own words for listed files
  std::vector<std::string> Notes;     // addresses the running instance of this folder holds
  std::string Loaded;                  // "资源已加载 <stored>/<listed>"
};
// --check: reads Config.ini and the four lists into the settings, runs one load pass on this
// thread and lets its catalogue go, probes the addresses. Writes no file and no work log.
TCheckResult CheckDeployment(const THeadlessOptions& options);
