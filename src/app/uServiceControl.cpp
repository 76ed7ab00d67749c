#include "app/uServiceControl.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "catalogue/uGameLib.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "service/ServiceState.h"
#include "settings/IPAddrFilter.h"
#include "settings/ResourceList.h"
#include "settings/TarnShare.h"

std::atomic<uint64_t> g_nDataMemory{0};

std::string MainCaption() {
  std::lock_guard<std::mutex> hold(g_ConfigLock);  // the browser console reads it while a restart re-reads the title
  return "Ostrel引擎微端服务器【" + g_sTitle + "】";
}

std::string MegabytesText() {
  const double mb = static_cast<double>(g_nDataMemory.load()) / (1024.0 * 1024.0);
  return std::to_string(static_cast<long long>(std::nearbyint(mb))) + " M";
}

namespace {

// Two decimals, written the same whatever C locale the program runs under.
std::string TwoDecimals(double value, const std::string& decimalPoint) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr;
  std::string out(text, end);
  const size_t point = out.find('.');
  if (point != std::string::npos) out.replace(point, 1, decimalPoint);
  return out;
}

}  // namespace

std::string StatisticsText(uint64_t nDataSec, const std::string& decimalPoint) {
  return "请求: " + std::to_string(g_nDataRead.load()) + "/错误：" + std::to_string(g_nDataRead404.load()) +
         "/每秒发出: " + TwoDecimals(static_cast<double>(nDataSec) / 1024.0, decimalPoint) +
         " KB/总发出: " + TwoDecimals(static_cast<double>(g_nDataSend.load()) / 1024.0 / 1024.0, decimalPoint) +
         " MB";
}

void QueueStartLines() {
  MainOutMessage("程序更新:v2.1 2024/7/2");
  MainOutMessage("程序开发:" + UpperCaseAscii(kVendorHost));
  MainOutMessage("程序名称:微端服务器(IIS+HTTP)");
}

TServiceControl::TServiceControl(TServiceView View, THttpServerLimits Limits, TTickSource Tick)
    : FView(std::move(View)), FLimits(Limits), FTick(std::move(Tick)) {}

TServiceControl::~TServiceControl() { FormDestroy(); }

void TServiceControl::ShowLabel(const std::string& sMsg) {
  if (FView.ShowLabel) FView.ShowLabel(sMsg);
}

void TServiceControl::SetPanels(const std::string& port, const std::string& state) {
  if (FView.SetPanels) FView.SetPanels(port, state, MegabytesText());
}

void TServiceControl::FormCreate() {
  ReadSettings();
  CreateCatalogue();
}

void TServiceControl::ReadSettings() {
  LoadConfig();  // the loaders take g_ConfigLock themselves
  LoadJpkList();
  for (TResourceList list : {TResourceList::Wzl, TResourceList::Map, TResourceList::Wav}) LoadLibList(LibListType(list));
  StripSearchDirSeparators();
  {
    std::lock_guard hold(g_ConfigLock);
    g_MyDir = ExecutableDir();
  }
  LoadBlockIPList();
  LoadBlockIPAreaList();
}

void TServiceControl::CreateCatalogue() {
  auto lib = std::make_shared<TGameLib>(true, OperatorLog());
  lib->SetBackLoad([this](const TPassReport& report) {
    PassEnded(report);
    bool started = false;
    {
      std::lock_guard hold(FServiceLock);
      if (FClosing) return;
      FPassPending = FGameLib->LoadLib();  // a further pass asked for during this one
      FStartWaiting = false;
      RestartIfAsked();
      started = StartLocked();
    }
    Started(started);
  });
  lib->SetPassFailed([this](const std::string& reason) { PassFailed(reason); });
  lib->SetShowLabel([this](const std::string& s) { ShowLabel(s); });
  {
    std::lock_guard hold(FServiceLock);
    FGameLib = lib;
  }
  // Shown before the loader runs, so the end of a quick first pass cannot come before them.
  if (FView.SetPanels) FView.SetPanels("[-]", "启动中", "[-]");
  QueueStartLines();
  lib->Resume();
  std::lock_guard hold(FServiceLock);
  AskPass();
}

void TServiceControl::AskPass() {
  FPassPending = true;
  FAskedLists = LoadListsOfSettings();
  FGameLib->SetLoadLib(FAskedLists);
}

void TServiceControl::RestartIfAsked() {
  if (!FRestartAtPassEnd || FPassPending) return;
  FRestartAtPassEnd = false;
  StopLocked();
}

void TServiceControl::PassEnded(const TPassReport& report) {
  {
    std::lock_guard hold(FServiceLock);
    if (FClosing || !FGameLib) return;
    FMetrics->CountLoadPass(report);
    g_nDataMemory = report.StoredBytes();
  }
  if (FView.PassEnded) FView.PassEnded(report);
}

void TServiceControl::PassFailed(const std::string& reason) {
  bool running = false;
  bool startedNow = false;
  bool started = false;
  {
    std::lock_guard hold(FServiceLock);
    if (FClosing) return;
    if (!FGameLib) return;
    // The figure is what is served: a failed first pass serves what it stored, a failed reload
    // leaves the catalogue before it.
    const std::shared_ptr<const TPassReport> served = FGameLib->LastPass();
    g_nDataMemory = served ? served->StoredBytes() : 0;
    FPassPending = FGameLib->LoadLib();
    // A restart that waited for this pass brings the fresh service all the same, with the catalogue
    // the failure left, as a start command that waited for it does.
    if (FRestartAtPassEnd && !FPassPending) {
      RestartIfAsked();
      FStartWaiting = true;
    }
    if (FStartWaiting && !FPassPending) {
      FStartWaiting = false;
      startedNow = true;
      started = StartLocked();
    }
    running = FNuvoClientServer != nullptr && g_boStart;
  }
  if (startedNow) Started(started);
  if (FView.PassFailed) FView.PassFailed(running, reason);
}

bool TServiceControl::LibLoadok() {
  bool started = false;
  {
    std::lock_guard hold(FServiceLock);
    if (FClosing) return false;
    // A service started now would build its index table from a catalogue still being loaded and
    // answer empty until the pass ends.
    if (FPassPending) {
      FStartWaiting = true;
      return FNuvoClientServer != nullptr && g_boStart;
    }
    started = StartLocked();
  }
  Started(started);
  return started;
}

bool TServiceControl::StartLocked() {
  const TServiceSettings settings = ServiceSettingsOfSettings(FOverrides);
  if (!FNuvoClientServer) {
    FNuvoClientServer = std::make_shared<TNuvoHttpServer>(FGameLib, settings, OperatorLog(), FTick, FLimits, FMetrics);
  }
  const std::string url = FNuvoClientServer->Open(settings);
  const bool started = !url.empty();
  FUrl = url;
  MainOutMessage("微端部署地址: " + url);
  // A service that could not start is shown as stopped, not as running.
  if (started) {
    SetPanels(std::to_string(g_nServerPort.load()), "运行中");
  } else {
    SetPanels("----", "已停止");
  }
  return started;
}

void TServiceControl::Started(bool started) {
  if (FView.ServiceStarted) FView.ServiceStarted(started);
}

void TServiceControl::StopLocked() {
  if (!FNuvoClientServer) return;
  FNuvoClientServer.reset();
  FUrl.clear();
  g_boStart = false;
  MainOutMessage("微端服务器已停止..");
  SetPanels("----", "已停止");
}

void TServiceControl::StopService() {
  std::lock_guard hold(FServiceLock);
  if (!FClosing) StopLocked();
}

void TServiceControl::UnloadResources() {
  std::shared_ptr<TGameLib> lib;
  {
    std::lock_guard hold(FServiceLock);
    if (FClosing) return;
    StopLocked();
    lib = FGameLib;
  }
  if (lib) lib->Clear();
  MainOutMessage("卸载资源完毕..");
  ShowLabel(AnsiFromUtf8("微端服务器停止，卸载资源完毕...."));
}

void TServiceControl::LoadResources() {
  std::lock_guard hold(FServiceLock);
  if (!FClosing && FGameLib) AskPass();
}

void TServiceControl::RestartService() {
  bool started = false;
  {
    std::lock_guard hold(FServiceLock);
    if (FClosing || !FGameLib) return;
    if (!(LoadListsOfSettings() == FAskedLists)) {
      FRestartAtPassEnd = true;
      AskPass();
      return;
    }
    StopLocked();
    // A pass under way (the first, or a reload) starts the fresh service at its end.
    if (FPassPending) {
      FStartWaiting = true;
      return;
    }
    started = StartLocked();
  }
  Started(started);
}

void TServiceControl::FormDestroy(TPassAtClose pass) {
  std::shared_ptr<TGameLib> lib;
  std::shared_ptr<TNuvoHttpServer> server;
  {
    std::lock_guard hold(FServiceLock);
    if (FClosing) return;
    FClosing = true;
    server = std::move(FNuvoClientServer);
    g_boStart = false;
    lib = std::move(FGameLib);
  }
  // Outside the lock: while answers under way finish, /metrics and the console's reads go on.
  server.reset();
  if (!lib) return;
  // A pass ending now finds FClosing set; detaching waits for a callback already running.
  lib->DetachCallbacks();
  if (pass == TPassAtClose::Abandon) lib->AbandonPasses();
  lib->Terminate();
  lib.reset();  // joins the loader thread, waiting for a pass under way
}

std::shared_ptr<TGameLib> TServiceControl::GameLib() const {
  std::lock_guard hold(FServiceLock);
  return FGameLib;
}

std::shared_ptr<TNuvoHttpServer> TServiceControl::NuvoClientServer() const {
  std::lock_guard hold(FServiceLock);
  return FNuvoClientServer;
}

std::string TServiceControl::DeploymentUrl() const {
  std::lock_guard hold(FServiceLock);
  return FUrl;
}
