/*
 * Linux side of the operator log's output: each line goes to standard output with a line feed and
 * is flushed at once.
 */
#include "platform/ConsoleOut.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

void WriteOutputLine(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Both parts must hold: an inherited JOURNAL_STREAM stays false once standard output is
// redirected, since the device and inode no longer match.
bool StandardOutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (!stream || ::fstat(STDOUT_FILENO, &st) != 0) return false;
  // "device:inode" in decimal, as systemd documents it.
  return std::string(stream) == std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                                    std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
