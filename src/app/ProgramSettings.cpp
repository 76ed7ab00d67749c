/*
 * Bridges the process-wide settings to the components: rereads the edited files, collecting each
 * file's read error instead of stopping, and copies the client directory, lists, password, port
 * and cap into the structures a pass or service takes.
 */
#include "app/ProgramSettings.h"

#include <functional>
#include <mutex>

#include "platform/FileSystem.h"
#include "settings/ResourceList.h"
#include "settings/TarnShare.h"

void StripSearchDirSeparators() {
  std::lock_guard hold(g_ConfigLock);
  while (!g_sSearchDir.empty() && (g_sSearchDir.back() == '\\' || g_sSearchDir.back() == '/')) g_sSearchDir.pop_back();
}

std::vector<std::string> RereadSettingFiles(bool settings) {
  std::vector<std::string> errors;
  // Only EInOutError is caught, so one unreadable file adds its message and the remaining files
  // are still read; any other exception leaves this function.
  const auto reread = [&errors](const std::function<void()>& load) {
    try {
      load();
    } catch (const EInOutError& e) {
      errors.push_back(e.what());
    }
  };
  if (settings) {
    reread(ReloadConfig);
    // After Config.ini, so a freshly read SearchDir loses its trailing separators as at start.
    StripSearchDirSeparators();
  }
  reread(ReloadJpkList);
  for (TResourceList list : {TResourceList::Wzl, TResourceList::Map, TResourceList::Wav}) {
    reread([list] { LoadLibList(LibListType(list)); });
  }
  return errors;
}

TLoadLists LoadListsOfSettings() {
  TLoadLists lists;
  std::lock_guard lock(g_ConfigLock);
  lists.SearchDir = g_sSearchDir;
  for (const TNameValue& p : g_JpkList.Items()) lists.Jpk.emplace_back(p.Name, p.Value);
  lists.Wzl = g_WzlList;
  lists.Maps = g_MapList;
  lists.Wavs = g_WavList;
  return lists;
}

TServiceSettings ServiceSettingsOfSettings(const TServiceOverrides& overrides) {
  TServiceSettings settings;
  {
    std::lock_guard hold(g_ConfigLock);
    settings.WClientPass = g_sWClientPass;
  }
  settings.Port = g_nServerPort.load();
  settings.MaxBandwidth = g_nMaxBandwidth.load();
  // An override of -1 keeps the settings' cap; for example, an override of 20 gives 20 whatever
  // Config.ini says.
  if (overrides.MaxBandwidth >= 0) settings.MaxBandwidth = static_cast<uint16_t>(overrides.MaxBandwidth);
  settings.ListenHost = overrides.ListenHost;
  settings.WorkLogDir = kWorkLogDir;
  return settings;
}

TLogSink OperatorLog() {
  return [](const std::string& line) { MainOutMessage(line); };
}
