#include "app/TrafficLineGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Seconds of a run: the traffic line the timer makes each second, fed to a gate on a terminal
// and to one writing into a file or the journal; which seconds each of them logs.
TEST(TrafficLineGate, ATerminalTakesEveryChangeAFileAtMostOneAMinute) {
  uint64_t now = 1000;
  TTrafficLineGate terminal(true, [&now] { return now; });
  TTrafficLineGate file(false, [&now] { return now; });
  std::vector<int> onTerminal, inFile;
  for (int second = 0; second < 200; ++second) {
    now = 1000 + uint64_t(second) * 1000;
    // Busy for the first 150 seconds (a new figure every second), then idle.
    const std::string line = second < 150 ? "请求: " + std::to_string(second) : "请求: idle";
    if (terminal.Admit(line)) onTerminal.push_back(second);
    if (file.Admit(line)) inFile.push_back(second);
  }
  EXPECT_EQ(onTerminal.size(), 151u) << "each changed second, once idle only once";
  EXPECT_EQ(inFile, (std::vector<int>{0, 60, 120, 180})) << "the idle line too, a minute after the last";
}

TEST(TrafficLineGate, TheLineAtTheStopNeedsNoMinuteButAChange) {
  uint64_t now = 0;
  TTrafficLineGate file(false, [&now] { return now; });
  EXPECT_TRUE(file.Admit("a"));
  now = 5000;
  EXPECT_FALSE(file.Admit("b"));
  EXPECT_TRUE(file.Admit("b", true));
  EXPECT_FALSE(file.Admit("b", true)) << "the same line is not logged twice";
}

}  // namespace
