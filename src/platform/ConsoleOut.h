// The operator log's way out of a headless program: one UTF-8 line at a time to standard output,
// flushed at once. On Windows a console window gets wide characters (so the Chinese text shows
// whatever its code page), and a pipe or file gets UTF-8 as on Linux. One thread writes.
#pragma once

#include <string_view>

void WriteOutputLine(std::string_view utf8);
// Whether standard output is the systemd journal's stream (JOURNAL_STREAM names its device and
// inode): a line written there may then begin with its syslog priority, "<3>" for an error.
bool StandardOutputIsJournal();
// Whether standard output is a terminal (on Windows a console window), where a person watches.
bool StandardOutputIsTerminal();
