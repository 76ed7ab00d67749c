// Whether the program already running in a folder holds a port: a check run beside that instance
// must not call the port it serves from "taken".
#pragma once

#include <cstdint>
#include <string>

// True when a process working in `folder` listens on TCP `port` (any local address). On Linux the
// listening socket's owner is looked up; on Windows, where another process's working directory
// cannot be read, true when an instance accepts controls for `folder` (see SendSignal). False when
// it cannot be told (another user's process, say).
bool FolderInstanceListensOn(const std::string& folder, uint16_t port);
