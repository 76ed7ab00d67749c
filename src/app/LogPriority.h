// The syslog priority of an operator log line, for a headless program whose standard output is the
// journal: failures as errors or warnings, the rest as information. The line's text never changes;
// only a "<N>" in front of it tells the journal its priority. Free functions, any thread.
#pragma once

#include <string>
#include <string_view>

enum class TLogPriority { Error = 3, Warning = 4, Info = 6 };

// The priority of `line`, with or without its "[date time] " prefix.
TLogPriority OperatorLinePriority(std::string_view line);
// `line` as written to standard output: with "<3>" or "<4>" in front when `journal` and it is
// a failure; information goes without a prefix (the journal's default for the stream).
std::string JournalLine(const std::string& line, bool journal);
