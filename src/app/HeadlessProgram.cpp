#include "app/HeadlessProgram.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AdminListener.h"
#include "app/AdminToken.h"
#include "app/ConsoleState.h"
#include "app/HeadlessOptions.h"
#include "app/LoadReport.h"
#include "app/LogPriority.h"
#include "app/MetricsListener.h"
#include "app/ProgramSettings.h"
#include "app/StartCheck.h"
#include "app/TrafficLineGate.h"
#include "app/uServiceControl.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/ConsoleOut.h"
#include "platform/FileSystem.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceNotify.h"
#include "platform/Signals.h"
#include "service/ServiceState.h"
#include "settings/TarnShare.h"

namespace {

using namespace std::chrono_literals;

// Into the journal, failures carry their priority.
void PrintAll(const std::vector<std::string>& lines) {
  static const bool journal = StandardOutputIsJournal();
  for (const std::string& line : lines) WriteOutputLine(JournalLine(line, journal));
}

std::string BandwidthCapLine(uint32_t bytesPerSecond) {
  if (bytesPerSecond == 0) return "带宽上限: 不限";
  return "带宽上限: " + std::to_string(bytesPerSecond >> 20) + " MB/s（所有连接共用）";
}

constexpr int kRunning = -1;

// Without a window the files are the dialogs: what the operator edited is read before a command.
void RereadFiles(bool settings) {
  for (const std::string& error : RereadSettingFiles(settings)) MainOutMessage("重新读取失败，沿用内存中的内容: " + error);
}

// The menu's commands, as a signal or the browser console gives them.
void RunServiceCommand(TServiceControl& control, TServiceCommand command) {
  switch (command) {
    case TServiceCommand::Start:
      control.LibLoadok();
      break;
    case TServiceCommand::Stop:
      control.StopService();
      break;
    case TServiceCommand::Unload:
      control.UnloadResources();
      break;
    case TServiceCommand::Reload:
      NotifyServiceManager("RELOADING=1");
      RereadFiles(false);
      control.LoadResources();
      break;
  }
}

// Takes the signals on its own thread and gives the service commands, as the menu would.
// A service object that cannot be created (the console's error box) ends the program with status 1.
void HandleSignals(TSignalWaiter& signals, TServiceControl& control, std::atomic<int>& exitCode) {
  while (exitCode.load() == kRunning) {
    int running = kRunning;
    try {
      switch (signals.Wait(200ms)) {
        case TSignal::Hangup:
          RunServiceCommand(control, TServiceCommand::Reload);
          break;
        case TSignal::User1:
          RereadFiles(true);
          control.RestartService();
          break;
        case TSignal::Terminate:
        case TSignal::Interrupt:
          exitCode.compare_exchange_strong(running, 0);
          break;
        case TSignal::None:
          break;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      exitCode.compare_exchange_strong(running, 1);
    }
  }
}

// The metrics listener when the options ask for one; nothing, with a line on standard error and
// `failed` set, when its address cannot be bound: a health check must not ask another instance.
std::unique_ptr<TMetricsListener> OpenMetrics(const THeadlessOptions& options, const TServiceControl& control,
                                              bool& failed) {
  if (options.MetricsHost.empty()) return nullptr;
  auto listener = std::make_unique<TMetricsListener>(control);
  if (const int rc = listener->Open(options.MetricsHost, options.MetricsPort)) {
    std::fprintf(stderr, "metrics %s:%s: cannot listen: %s\n", options.MetricsHost.c_str(),
                 options.MetricsPort.c_str(), AddUrlErrorText(rc).c_str());
    failed = true;
    return nullptr;
  }
  return listener;
}

// The browser console when the options ask for one; nothing, with a line on standard error, when
// its token or address cannot be had (`failed` set when the address cannot be bound). Prints the
// console's address with the token once.
std::unique_ptr<TAdminListener> OpenAdmin(const THeadlessOptions& options, TServiceControl& control,
                                          TConsoleState& state, bool& failed) {
  if (options.AdminHost.empty()) return nullptr;
  const std::string where = options.AdminHost + ":" + options.AdminPort;
  std::string token;
  try {
    token = LoadOrCreateAdminToken(options.AdminTokenFile);
  } catch (const EInOutError& e) {
    std::fprintf(stderr, "admin %s: %s\n", where.c_str(), e.what());
    return nullptr;
  }
  auto listener = std::make_unique<TAdminListener>(control, state, std::move(token),
                                                   [&control](TServiceCommand c) { RunServiceCommand(control, c); });
  if (const int rc = listener->Open(options.AdminHost, options.AdminPort)) {
    std::fprintf(stderr, "admin %s: cannot listen: %s\n", where.c_str(), AddUrlErrorText(rc).c_str());
    failed = true;
    return nullptr;
  }
  WriteOutputLine("浏览器控制台: " + listener->ConsoleUrl());
  return listener;
}

// The server in the current directory until a stop signal.
int RunServer(const THeadlessOptions& options) {
  // Before any thread exists, so that every thread leaves these signals to the waiter.
  TSignalWaiter signals({TSignal::Hangup, TSignal::User1, TSignal::Terminate, TSignal::Interrupt});
  signals.AcceptFrom(CurrentDir());
  IgnoreBrokenPipe();
  IgnoreFileSizeLimit();

  std::atomic<int> exitCode{kRunning};
  TConsoleState state;
  TServiceView view;
  view.SetPanels = [&state](const std::string& port, const std::string& s, const std::string& megabytes) {
    state.SetPanels(port, s, megabytes);
  };
  view.ShowLabel = [&state](const std::string& sMsg) { state.SetLabel(Utf8FromAnsi(sMsg)); };
  std::atomic<bool> startedNow{false};  // the timer then logs the cap the service runs with
  view.ServiceStarted = [&exitCode, &startedNow](bool started) {
    int running = kRunning;
    if (!started) exitCode.compare_exchange_strong(running, 1);
    if (started) NotifyServiceManager("READY=1");
    if (started) startedNow = true;
  };
  std::atomic<bool> passEnded{false};
  view.PassEnded = [&passEnded](const TPassReport& report) {
    passEnded = true;
    for (const std::string& line : NotLoadedLines(report)) MainOutMessage(line);
  };
  // A reload that failed leaves the running service as it was: the reload is over all the same.
  // A failed first pass leaves nobody to start the service: a failed start, as a taken port is. (A
  // pass that fails while the operator has stopped the service leaves that to the operator.)
  view.PassFailed = [&exitCode, &passEnded](bool running, const std::string& reason) {
    if (running) {
      NotifyServiceManager("READY=1");
      return;
    }
    if (passEnded) return;
    NotifyServiceManager("STATUS=" + reason);
    int stillRunning = kRunning;
    exitCode.compare_exchange_strong(stillRunning, 1);
  };
  THttpServerLimits limits;
  limits.CacheMaxAge = options.CacheMaxAge;
  if (options.MaxConnectionsPerAddress != 0) limits.MaxConnectionsPerAddress = options.MaxConnectionsPerAddress;
  if (options.CacheMb >= 0) limits.BodyCacheBytes = std::size_t(options.CacheMb) << 20;
  limits.StopGrace = std::chrono::seconds(options.StopGrace.value_or(kStopGraceSeconds));
  TServiceControl control(view, limits);
  control.SetOverrides({options.MaxBandwidth, options.Listen});
  const bool defaults = !FileExists(g_sConfigFile);
  const auto failedStart = [](const char* reason) {
    PrintAll(g_ErrorList.Drain());
    if (reason) std::fprintf(stderr, "%s\n", reason);
    return 1;
  };
  try {
    control.ReadSettings();
  } catch (const std::exception& e) {
    return failedStart(e.what());
  }
  // Before anything can fail on a default: a refused port 8800 then says where 8800 came from.
  if (defaults) MainOutMessage("未找到 Config.ini，使用默认设置");
  // Before the pass, so that an address that cannot be bound ends the start at once, not after a
  // pass of minutes.
  if (const std::vector<std::string> problems = AddressProblems(options, false); !problems.empty()) {
    for (const std::string& line : problems) MainOutMessage(line);
    return failedStart(nullptr);
  }
  bool listenerFailed = false;
  const std::unique_ptr<TMetricsListener> metrics = OpenMetrics(options, control, listenerFailed);
  if (listenerFailed) return failedStart(nullptr);
  std::unique_ptr<TAdminListener> admin = OpenAdmin(options, control, state, listenerFailed);
  if (listenerFailed) return failedStart(nullptr);
  try {
    control.CreateCatalogue();
  } catch (const std::exception& e) {
    return failedStart(e.what());
  }
  std::thread signalThread(HandleSignals, std::ref(signals), std::ref(control), std::ref(exitCode));

  // The console's timer: queued lines at once, the traffic line once a second while the service
  // runs (only when it changed, so an idle server stays quiet; off a terminal the log takes it once
  // a minute at most, the service manager's status every time), and a sample of the traffic every
  // second for the browser console's chart.
  uint64_t dwSecTime = 0;
  uint64_t sampledAt = 0;
  std::string lastStatistics;
  TTrafficLineGate trafficLog(StandardOutputIsTerminal(), GetTickCount64);
  const auto print = [&state](const std::vector<std::string>& lines) {
    PrintAll(lines);
    state.Log.Append(lines);
  };
  const auto showStatistics = [&](bool last) {
    std::string statistics = StatisticsText(g_nDataSec.exchange(0));
    state.SetLabel(statistics);
    if (statistics != lastStatistics) {
      NotifyServiceManager("STATUS=" + statistics);
      lastStatistics = std::move(statistics);
    }
    if (trafficLog.Admit(lastStatistics, last)) MainOutMessage(lastStatistics);
  };
  while (exitCode.load() == kRunning) {
    print(g_ErrorList.WaitDrain(100ms));
    const uint64_t now = GetTickCount64();
    if (g_boStart && now - dwSecTime >= 1000) {
      dwSecTime = now;
      showStatistics(false);
    }
    if (startedNow.exchange(false)) {
      if (const auto server = control.NuvoClientServer()) MainOutMessage(BandwidthCapLine(server->MaxBandwidth()));
    }
    if (now - sampledAt >= 1000) {
      sampledAt = now;
      state.Traffic.Sample(now, CurrentTrafficCounters());
    }
  }

  NotifyServiceManager("STOPPING=1");
  admin.reset();  // no command from the browser from here on
  if (g_boStart) showStatistics(true);  // the traffic of the last second
  if (exitCode.load() == 0) {
    MainOutMessage("收到停止信号，停止服务：不再接受新连接，进行中的回答最多再等 " +
                   std::to_string(limits.StopGrace.count() / 1000) + " 秒");
  }
  PrintAll(g_ErrorList.Drain());
  // A service manager expects a prompt stop: a pass under way stops before its next file.
  control.FormDestroy(TServiceControl::TPassAtClose::Abandon);
  signalThread.join();
  PrintAll(g_ErrorList.Drain());
  return exitCode.load();
}

// --check: what a start in the current directory would meet, one line each, and the verdict.
int RunCheck(const THeadlessOptions& options) {
  const TCheckResult result = CheckDeployment(options);
  for (const std::string& line : result.Notes) WriteOutputLine(line);
  for (const std::string& line : result.Problems) WriteOutputLine(line);
  WriteOutputLine(result.Loaded);
  if (result.Problems.empty()) {
    WriteOutputLine("检查通过: " + CurrentDir());
    return 0;
  }
  WriteOutputLine("检查未通过: " + std::to_string(result.Problems.size()) + " 个问题");
  return 1;
}

// A service manager's registration, or a control sent to the instance of the current directory.
int RunControlAction(const THeadlessOptions& options) {
  std::string error;
  switch (options.Action) {
    case THeadlessOptions::TAction::InstallService:
      error = InstallService(options.ServiceName, ServiceArguments(options, CurrentDir()));
      if (error.empty()) std::printf("service %s installed, working in %s\n", options.ServiceName.c_str(), CurrentDir().c_str());
      break;
    case THeadlessOptions::TAction::UninstallService:
      error = UninstallService(options.ServiceName);
      if (error.empty()) std::printf("service %s removed\n", options.ServiceName.c_str());
      break;
    case THeadlessOptions::TAction::Control: {
      const TSignal s = options.Control == "reload" ? TSignal::Hangup : options.Control == "restart" ? TSignal::User1 : TSignal::Terminate;
      if (!SendSignal(CurrentDir(), s)) error = "no NuvoClientDaemon runs in " + CurrentDir();
      break;
    }
    case THeadlessOptions::TAction::Check:
      return RunCheck(options);
    case THeadlessOptions::TAction::Run:
      break;
  }
  if (error.empty()) return 0;
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}

}  // namespace

int RunHeadlessProgram(int argc, const char* const* argv) {
  THeadlessOptions options;
  if (const auto status = ParseHeadlessOptions(argc, argv, options)) return *status;
  if (!options.Dir.empty() && !SetCurrentDir(options.Dir)) {
    std::perror(options.Dir.c_str());
    return 1;
  }
  if (options.Action != THeadlessOptions::TAction::Run) return RunControlAction(options);
  if (options.AsService) {
    const std::optional<int> status = RunAsService(options.ServiceName, [&options] { return RunServer(options); });
    if (!status) std::fprintf(stderr, "--service: the program was not started by the service manager\n");
    return status.value_or(2);
  }
  return RunServer(options);
}
