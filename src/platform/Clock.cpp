/*
 * Reads the steady clock as millisecond and nanosecond ticks, the millisecond one only off
 * Windows, and formats a time_t as local date-time text through localtime_r.
 */
#include "platform/Clock.h"

#include <chrono>
#include <cstdio>

namespace {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

#ifndef _WIN32
uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
#endif

uint64_t GetTickCountNs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string DateTimeText(std::time_t t) {
  std::tm tm = LocalTime(t);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the added offsets.
  std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string NowDateTimeText() { return DateTimeText(std::time(nullptr)); }

std::string DateTimeStamp(std::time_t t) {
  std::tm tm = LocalTime(t);
  char buf[64];
  // Every field is zero-padded to fixed width, so stamps of four-digit years sort as text in time
  // order.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
