#include "app/StartCheck.h"

#include <exception>

#include "app/LoadReport.h"
#include "app/ProgramSettings.h"
#include "catalogue/uGameLib.h"
#include "formats/WIL.h"
#include "http/HttpApiServer.h"
#include "platform/FileSystem.h"
#include "platform/FolderInstance.h"
#include "platform/HUtil32.h"
#include "platform/IniFile.h"
#include "service/uHttpServer.h"
#include "settings/TarnShare.h"

namespace {

// A Port value a start would take without a word: no number (the default stays) or one that
// wraps into 16 bits.
void CheckPortValue(const std::string& text, std::vector<std::string>& problems) {
  uint16_t port = 0;
  int64_t wide = 0;
  if (!ParsePortValue(text, port)) {
    problems.push_back("Config.ini: Port=" + text + " 不是端口号，将使用 " + std::to_string(g_nServerPort.load()));
  } else if (!TryStrToInt64(text, wide) || wide < 1 || wide > 65535) {
    problems.push_back("Config.ini: Port=" + text + " 超出 1-65535，实际为 " + std::to_string(port));
  }
}

// Config.ini and the four lists into the settings, as a start reads them; a file that cannot be
// read is a problem, not the end of the check.
void ReadFiles(std::vector<std::string>& problems) {
  if (!FileExists(g_sConfigFile)) problems.push_back("未找到 Config.ini，使用默认设置");
  for (const std::string& error : RereadSettingFiles(true)) problems.push_back("无法读取: " + error);
  try {
    const TIniFile ini(g_sConfigFile);
    if (ini.ValueExists("Setup", "Port")) CheckPortValue(ini.ReadString("Setup", "Port", {}), problems);
  } catch (const EInOutError&) {
    // named above
  }
}

// The client directory every request's key is made below; false when that is the problem.
bool CheckSearchDir(std::vector<std::string>& problems) {
  const std::string dir = LoadListsOfSettings().SearchDir;
  if (dir.empty()) {
    problems.push_back("Config.ini: SearchDir 未设置，列出的文件都无法被请求");
  } else if (!DirectoryExists(dir)) {
    problems.push_back("SearchDir 目录不存在: " + dir);
  } else if (!DirectoryHasEntries(dir)) {
    problems.push_back("SearchDir 目录为空: " + dir);
  } else {
    return true;
  }
  return false;
}

// One pass as the loader runs it, its lines left unsaid: the report says what became of each entry.
TPassReport CheckPass(const TLoadLists& lists) {
  SetDebugFileEnabled(false);  // the check writes no file
  TGameLib lib(true, [](const std::string&) {});
  try {
    return lib.LoadGameLib(lists);
  } catch (const ELoadPassError& e) {
    return e.Report;  // a start's pass stops at that file too
  }
}

}  // namespace

std::vector<std::string> AddressProblems(const THeadlessOptions& options, bool probeListeners,
                                         std::vector<std::string>* heldHere) {
  std::vector<std::string> problems;
  const auto ownInstanceHolds = [heldHere](uint16_t port) {
    return heldHere && FolderInstanceListensOn(CurrentDir(), port);
  };
  const TServiceSettings service = ServiceSettingsOfSettings({options.MaxBandwidth, options.Listen});
  const std::string game = ServiceAddressProblem(service);
  if (!game.empty() && ownInstanceHolds(service.Port)) {
    heldHere->push_back("端口 " + std::to_string(service.Port) + " 由本目录正在运行的实例使用");
  } else if (!game.empty()) {
    problems.push_back(game);
  }
  const struct {
    const char* Name;
    const std::string& Host;
    const std::string& Port;
  } listeners[] = {{"metrics", options.MetricsHost, options.MetricsPort}, {"admin", options.AdminHost, options.AdminPort}};
  for (const auto& l : listeners) {
    if (l.Host.empty()) continue;
    const std::string where = std::string(l.Name) + " " + l.Host + ":" + l.Port;
    // Taking the game port first would keep the service from starting when the pass ends.
    if (std::stoi(l.Port) == g_nServerPort.load()) {
      problems.push_back(where + ": that is the game port (Port in Config.ini); give the listener another port");
    } else if (probeListeners) {
      const int rc = ProbeListen(l.Host, l.Port);
      if (rc == 0) continue;
      if (ownInstanceHolds(uint16_t(std::stoi(l.Port)))) {
        heldHere->push_back(where + ": in use by the instance running in this folder");
      } else {
        problems.push_back(where + ": cannot listen: " + AddUrlErrorText(rc));
      }
    }
  }
  return problems;
}

TCheckResult CheckDeployment(const THeadlessOptions& options) {
  TCheckResult result;
  std::vector<std::string>& problems = result.Problems;
  ReadFiles(problems);
  const bool searchDirUsable = CheckSearchDir(problems);
  for (std::string& line : AddressProblems(options, true, &result.Notes)) problems.push_back(std::move(line));
  const TPassReport report = CheckPass(LoadListsOfSettings());
  std::vector<std::string> lines = NotLoadedLines(report);
  result.Loaded = lines.back();
  lines.pop_back();
  for (std::string& line : lines) problems.push_back(std::move(line));
  // A stored file outside the client directory has a key no request can name (every file, when the
  // directory is the problem: its line says so).
  for (const TPassEntry& e : report.Entries) {
    if (searchDirUsable && e.State == TEntryState::Stored && !e.Key.empty() && e.Key[0] != '\\') {
      problems.push_back("无法请求: " + e.Path + " (不在 SearchDir 之下)");
    }
  }
  return result;
}
