/*
 * Helpers for tests that run the headless program: writing a port into Config.ini, giving the
 * served address, stopping with SIGTERM and expecting status 0, and starting with retries. Each
 * start attempt writes a fresh port first, then waits for the first line that reports either a
 * start or a failed start.
 */
#include "support/DaemonInstance.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/IniFile.h"
#include "support/HttpClient.h"

void WriteConfigPort(const std::string& folder, uint16_t port) {
  TIniFile ini(folder + "/Config.ini");
  ini.WriteString("Setup", "Port", std::to_string(port));
  ini.UpdateFile();
}

std::string TDaemonInstance::Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/wclientdat/"; }

void ExpectCleanStop(TChildProcess* process) {
  if (!process || !process->Running()) return;
  process->Signal(SIGTERM);
  EXPECT_EQ(process->Wait(std::chrono::seconds(30)), std::optional<int>(0)) << process->Output();
}

TDaemonInstance StartDaemonIn(const std::string& folder, std::chrono::milliseconds timeout,
                              const std::vector<std::string>& args, const std::string& workDir) {
  // Waiting for the failure line too ends a failed attempt at once rather than at the timeout.
  const std::string started = "微端部署地址: ", failed = "微端服务器启动异常！";
  std::string output;
  for (int attempt = 0; attempt < 5; ++attempt) {
    TDaemonInstance d;
    d.Folder = folder;
    d.Port = FreeLoopbackPort();
    WriteConfigPort(folder, d.Port);
    d.Process = std::make_unique<TChildProcess>(BuiltProgram("NuvoClientDaemon"), args,
                                                workDir.empty() ? folder : workDir);
    const auto line = d.Process->WaitForLine(
        [&](const std::string& l) { return l.find(started) != std::string::npos || l.find(failed) != std::string::npos; },
        timeout);
    if (!line) throw std::runtime_error("the headless program did not start:\n" + d.Process->Output());
    // It succeeds only when the printed address carries this attempt's port; a start line with any
    // other address throws instead of retrying.
    if (line->find(started + d.Url()) != std::string::npos) return d;
    if (line->find(started) != std::string::npos)
      throw std::runtime_error("unexpected address line: " + *line);
    output = d.Process->Output();
    // The output is kept for the final error, and the failed attempt is awaited before the next
    // port is tried.
    d.Process->Wait(timeout);  // a failed start ends the program
  }
  throw std::runtime_error("no free port for the headless program:\n" + output);
}
