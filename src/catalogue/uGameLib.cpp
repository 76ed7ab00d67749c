#include "catalogue/uGameLib.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "catalogue/OrderedWork.h"
#include "formats/Jpk.h"
#include "formats/WIL.h"
#include "formats/Wzl.h"
#include "formats/ZStream.h"
#include "platform/AsciiText.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/FileWatch.h"
#include "platform/HUtil32.h"
#include "platform/ReadFile.h"

namespace {

std::string CountLine(const char* text, size_t n) { return text + std::string(" [") + std::to_string(n) + "]"; }

// The phases of a pass: one per list, in the lists' order, then the end.
int PhaseOf(TResourceList list) { return static_cast<int>(list); }
constexpr int kPassDone = static_cast<int>(kResourceLists);

// One list entry as a pool thread made it, waiting to be stored in list order.
struct TLoadEntry {
  const std::string* FileName = nullptr;
  const std::string* PassWord = nullptr;
  // What the pool thread made of it: its report record (Path, Key, State, ...) and what to store.
  TPassEntry Report;
  std::string Refusal;   // Refused: the line to log instead of storing
  std::shared_ptr<TWMImages> Lib;
  std::shared_ptr<TNuvoBuffer> Buffer;
  std::optional<std::string> IndexHash;  // JPK libraries only
};

// Each pool thread reads every map and wav of its share into one buffer.
struct TScratch {
  std::string Read;
  std::string Zip;
};

// A file up to this size is read whole and coded in one call (the fast coder); a bigger one is
// read and coded a piece of this size at a time, so no file costs a working copy of itself and a
// stop is seen within a piece.
constexpr size_t kWholeFileBytes = size_t{4} << 20;

// A pass told to stop while it codes a big file.
struct EPassStopped {};

void Refuse(TLoadEntry& e, TRefusal why, const char* line) {
  e.Report.State = TEntryState::Refused;
  e.Report.Refusal = why;
  e.Refusal = e.Report.Key + line;
}

void OpenLibrary(TLoadEntry& e, const TFileSource& files) {
  const bool jpkList = e.Report.List == TResourceList::Jpk;
  if (jpkList && e.PassWord->empty()) return Refuse(e, TRefusal::NoPassword, " Jpk密码不能为空！");
  std::shared_ptr<TWMImages> lib = InitializeGameImage(*e.FileName, jpkList ? *e.PassWord : "", true, files);
  if (!lib) return Refuse(e, TRefusal::NoLibrary, jpkList ? " Jpk文件不存在！" : " Wzl资源文件异常！");
  const auto* jpk = jpkList ? dynamic_cast<const TJpkLib*>(lib.get()) : nullptr;
  // On return the library is released, and its file closed.
  if (jpk && !jpk->PasswordOk()) return Refuse(e, TRefusal::WrongPassword, " Jpk密码错误！");
  if (lib->IndexFileMissing()) return Refuse(e, TRefusal::NoIndexFile, " Wzl索引文件不存在！");
  e.Report.ListedImages = std::max<int64_t>(lib->StatedImageCount(), lib->ImageCount());
  e.Report.HeldImages = lib->ImageCount();
  // The table lists JPK libraries only: a WZL library named in the JPK list is served but
  // published nowhere.
  if (jpk) e.IndexHash = lib->IndexesHash();
  e.Report.State = TEntryState::Stored;
  e.Report.Bytes = lib->FileSize();
  e.Lib = std::move(lib);
}

// The zlib stream of a big file, read and coded piece by piece; throws EPassStopped when `stopped`.
std::string CompressInPieces(const TReadFile& file, TScratch& scratch, const std::function<bool()>& stopped) {
  std::string out;
  TZlibWriter writer(2, file.Size(), out);
  scratch.Read.resize(kWholeFileBytes);
  // Read on to the end as it is now, as a whole read does: the file may have changed since.
  for (uint64_t pos = 0;;) {
    if (stopped()) throw EPassStopped();
    const size_t n = file.ReadAt(pos, scratch.Read.data(), scratch.Read.size());
    pos += n;
    writer.Write(std::string_view(scratch.Read.data(), n), n == 0);
    if (n == 0) return out;
  }
}

void ReadAndCompress(TLoadEntry& e, TScratch& scratch, const TFileSource& files, const std::function<bool()>& stopped) {
  auto entry = std::make_shared<TNuvoBuffer>();
  entry->sFileName = *e.FileName;
  const std::unique_ptr<TReadFile> file = files.Open(*e.FileName);
  if (file->Size() > kWholeFileBytes) {
    entry->Buffer = CompressInPieces(*file, scratch, stopped);
  } else {
    ReadWholeFile(*file, scratch.Read);
    entry->Buffer = ZlibCompress(scratch.Read, 2, &scratch.Zip);
  }
  entry->nSize = static_cast<int32_t>(entry->Buffer.size());
  e.Report.State = TEntryState::Stored;
  e.Report.Bytes = entry->Buffer.size();
  e.Buffer = std::move(entry);
}

// Pool thread: everything about one entry that needs no order. A file that cannot be read is
// recorded Unreadable; the pass fails when that entry's turn comes.
void MakeEntry(TLoadEntry& e, const std::string& searchDir, TScratch& scratch, const TFileSource& files,
               const std::function<bool()>& stopped) {
  if (!files.Exists(*e.FileName)) {
    // Missing, unless it could not even be looked at: that fails the pass as a failed read does,
    // rather than dropping a file that may well be there.
    e.Report.Error = files.LookupError(*e.FileName);
    if (!e.Report.Error.empty()) e.Report.State = TEntryState::Unreadable;
    return;
  }
  e.Report.Key = CatalogueKeyText(*e.FileName, searchDir);
  try {
    if (e.Report.List == TResourceList::Jpk || e.Report.List == TResourceList::Wzl) {
      OpenLibrary(e, files);
    } else {
      ReadAndCompress(e, scratch, files, stopped);
    }
  } catch (const EPassStopped&) {
    e.Buffer.reset();  // the pass stores nothing: the entry is never committed
  } catch (const std::exception& error) {
    e.Report.State = TEntryState::Unreadable;
    e.Report.Error = error.what();
    e.Lib.reset();
    e.Buffer.reset();
  }
}

}  // namespace

TGameLib::TGameLib(bool CreateSuspended, TLogSink Log, const TFileSource& files)
    : FFiles(files), FLog(std::move(Log)) {
  if (!CreateSuspended) Resume();
}

TGameLib::~TGameLib() {
  Terminate();
  if (FThread.joinable()) FThread.join();
  Clear();
}

void TGameLib::Resume() {
  std::lock_guard lock(FWakeMutex);
  if (FStarted) return;
  FStarted = true;
  FThread = std::thread([this] { Execute(); });
}

void TGameLib::Terminate() {
  {
    std::lock_guard lock(FWakeMutex);
    Terminated = true;
  }
  FWake.notify_all();
}

void TGameLib::SetBackLoad(TPassEnded f) {
  std::lock_guard lock(FCallbackMutex);
  FTBackLoad = std::move(f);
}

void TGameLib::SetPassFailed(TPassFailed f) {
  std::lock_guard lock(FCallbackMutex);
  FTPassFailed = std::move(f);
}

void TGameLib::SetShowLabel(TBackShow f) {
  std::lock_guard lock(FCallbackMutex);
  FTBackShow = std::move(f);
}

void TGameLib::DetachCallbacks() {
  std::lock_guard lock(FCallbackMutex);
  FTBackLoad = nullptr;
  FTPassFailed = nullptr;
  FTBackShow = nullptr;
}

void TGameLib::SetLoadLib(TLoadLists Lists) {
  {
    std::lock_guard lock(FWakeMutex);
    FPendingLists = std::move(Lists);
    FLoadLib = true;
  }
  FWake.notify_all();
}

void TGameLib::ShowLoadLabel(const std::string& sMsg) {
  std::lock_guard lock(FCallbackMutex);
  if (FTBackShow) FTBackShow(sMsg);
}

void TGameLib::CallBackLoad(const TPassReport& report) {
  std::lock_guard lock(FCallbackMutex);
  if (FTBackLoad) FTBackLoad(report);
}

void TGameLib::CallPassFailed(const std::string& reason) {
  std::lock_guard lock(FCallbackMutex);
  if (FTPassFailed) FTPassFailed(reason);
}

void TGameLib::AbandonPasses() { FAbandon = true; }

void TGameLib::Execute() {
  for (;;) {
    TLoadLists lists;
    {
      std::unique_lock lock(FWakeMutex);
      // Waiting on the flag instead of polling every millisecond keeps an idle loader at almost no
      // cost; it wakes twice a second to look for changed library files.
      if (!FWake.wait_for(lock, std::chrono::milliseconds(500),
                          [this] { return Terminated.load() || FLoadLib.load(); })) {
        lock.unlock();
        ReportChangedLibraries();
        continue;
      }
      if (Terminated) return;
      FPassRunning = true;  // before the request flag goes, so that one of the two is always seen
      FLoadLib = false;
      lists = std::move(FPendingLists);
    }
    // No Clear first: the pass builds its catalogue aside, and until it completes requests are
    // answered from the one before.
    try {
      LoadGameLib(lists);
    } catch (const ELoadPassError& e) {
      FLog("[Exception] TGameLib::Execute Error ");
      const std::string reason = e.FileName + " 加载失败: " + e.what();
      FLog(reason);
      CallPassFailed(reason);
    } catch (...) {
      FLog("[Exception] TGameLib::Execute Error ");
      CallPassFailed("TGameLib::Execute Error");
    }
    FPassRunning = false;
  }
}

void TGameLib::Clear() {
  TMaps old;
  uint64_t generation = 0;
  {
    std::unique_lock lock(FMapMutex);
    std::swap(old, FMaps);
    FInPlace = false;
    generation = FReplacedAt = FGeneration.fetch_add(1, std::memory_order_release) + 1;
    FLibraryChanges.clear();
  }
  TellReplaced(generation);
  // The entries are released here, outside the lock; a reader still using one keeps it alive.
}

size_t TGameLib::ObserveReplaced(std::function<void(uint64_t generation)> f) {
  std::lock_guard hold(FObserverMutex);
  FReplacedObservers.emplace_back(++FNextObserver, std::move(f));
  return FNextObserver;
}

void TGameLib::UnobserveReplaced(size_t id) {
  std::lock_guard hold(FObserverMutex);
  std::erase_if(FReplacedObservers, [id](const auto& o) { return o.first == id; });
}

void TGameLib::TellReplaced(uint64_t generation) {
  std::lock_guard hold(FObserverMutex);
  for (const auto& [id, f] : FReplacedObservers) f(generation);
}

std::shared_ptr<TWMImages> TGameLib::GetLib(const std::string& sFileName) const {
  std::shared_lock lock(FMapMutex);
  auto it = FMaps.m_LibList.find(sFileName);
  return it == FMaps.m_LibList.end() ? nullptr : it->second;
}

std::shared_ptr<const TNuvoBuffer> TGameLib::GetMap(const std::string& sFileName) const {
  std::shared_lock lock(FMapMutex);
  auto it = FMaps.m_MapList.find(sFileName);
  return it == FMaps.m_MapList.end() ? nullptr : it->second;
}

std::shared_ptr<const TNuvoBuffer> TGameLib::GetWav(const std::string& sFileName) const {
  std::shared_lock lock(FMapMutex);
  auto it = FMaps.m_WavList.find(sFileName);
  return it == FMaps.m_WavList.end() ? nullptr : it->second;
}

std::string CatalogueKeyText(const std::string& sFileName, const std::string& sSearchDir) {
  std::string s;
  size_t from = 0;
  if (!sSearchDir.empty()) {
    for (size_t p = sFileName.find(sSearchDir); p != std::string::npos;
         p = sFileName.find(sSearchDir, from)) {
      s.append(sFileName, from, p - from);
      from = p + sSearchDir.size();
    }
  }
  s.append(sFileName, from);
  // Only a file below the client directory gets the key a game client sends, whatever the host's
  // separator. Any other file (every file when there is no client directory) keeps its own
  // separators, so its key never begins with "\" as a request's key does: no request reaches it.
  const size_t n = sSearchDir.size();
  const bool below = n > 0 && sFileName.size() > n && sFileName.compare(0, n, sSearchDir) == 0 &&
                     (sFileName[n] == '/' || sFileName[n] == '\\');
  for (char& c : s) {
    c = LowerAsciiChar(c);
    if (below && c == '/') c = '\\';
  }
  return s;
}

void TGameLib::ShowProgress(const std::string& sName, size_t I, size_t ProgressMax) {
  ShowLoadLabel(AnsiFromUtf8(sName + " [" + std::to_string(I) + "/" + std::to_string(ProgressMax) + "]"));
}

void TGameLib::SetIndexRow(const std::string& sName, const std::string& hash) {
  std::lock_guard lock(FIndexMutex);
  int found = -1;
  for (size_t i = 0; i < m_Indexes.size(); ++i) {
    const std::string& row = m_Indexes[i];
    if (SameTextAscii(row.substr(0, row.find('=')), sName)) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (hash.empty()) {
    if (found >= 0) m_Indexes.erase(m_Indexes.begin() + found);
  } else if (found >= 0) {
    const std::string& row = m_Indexes[static_cast<size_t>(found)];
    m_Indexes[static_cast<size_t>(found)] = row.substr(0, row.find('=')) + "=" + hash;
  } else {
    m_Indexes.push_back(sName + "=" + hash);
  }
}

std::vector<std::string> TGameLib::IndexRows() const {
  std::lock_guard lock(FIndexMutex);
  return m_Indexes;
}

// The catalogue a pass builds aside, with the index rows it will set and its report so far.
struct TGameLib::TPass {
  std::vector<TLoadEntry> Entries;
  TMaps Maps;
  std::vector<std::pair<std::string, std::string>> IndexRows;  // sName, hash, in order
  TPassReport Report;
  int Phase = -1;  // the last phase entered
};

// The lines between the end of one list and the start of the next.
void TGameLib::EnterPhase(int phase, const TLoadLists& Lists) {
  if (phase == kPassDone) {
    FLog("Wav 资源全部加载完成!");
    return;
  }
  const TResourceList list = static_cast<TResourceList>(phase);
  switch (list) {
    case TResourceList::Jpk:
      FLog(CountLine("准备加载 Jpk 资源", Lists.Size(list)));
      break;
    case TResourceList::Wzl:
      FLog(CountLine("准备加载 Wzl 资源", Lists.Size(list)));
      break;
    case TResourceList::Map:
      FLog("Data 资源全部加载完成!");
      ShowLoadLabel(AnsiFromUtf8("正在加载 map 资源！"));
      FLog(CountLine("准备加载 Map 资源", Lists.Size(list)));
      break;
    case TResourceList::Wav:
      FLog("Map 资源全部加载完成!");
      ShowLoadLabel(AnsiFromUtf8("正在加载 Wav 资源！"));
      FLog(CountLine("准备加载 Wav 资源", Lists.Size(list)));
      break;
  }
}

// Loader thread, in list order: the entry's line, its place in the new catalogue, its count.
void TGameLib::CommitEntry(TPass& pass, size_t i) {
  TLoadEntry& e = pass.Entries[i];
  pass.Report.Entries.push_back(e.Report);
  if (e.Report.State == TEntryState::Refused) FLog(e.Refusal);
  if (e.Report.State != TEntryState::Stored) return;
  const std::string key = AnsiFromUtf8(e.Report.Key);
  if (e.Lib) {
    pass.Maps.m_LibList[key] = std::move(e.Lib);
  } else {
    (e.Report.List == TResourceList::Map ? pass.Maps.m_MapList : pass.Maps.m_WavList)[key] = std::move(e.Buffer);
  }
  if (e.IndexHash) pass.IndexRows.emplace_back(e.Report.Key, *e.IndexHash);
}

// The completed pass replaces the catalogue served in one step. A pass that failed is put in place
// only where no catalogue is (the first pass, or one after an unload): what it stored before the
// failure is then served, as a pass storing entry by entry would have left it.
void TGameLib::PutInPlace(TPass& pass, bool complete) {
  if (!complete) {
    std::shared_lock lock(FMapMutex);
    if (FInPlace) return;  // a failed reload keeps the catalogue before it
  }
  for (const auto& [sName, hash] : pass.IndexRows) SetIndexRow(sName, hash);
  pass.Report.Complete = complete;
  auto report = std::make_shared<const TPassReport>(pass.Report);
  uint64_t generation = 0;
  {
    std::unique_lock lock(FMapMutex);
    std::swap(FMaps, pass.Maps);
    FLastPass = std::move(report);
    FInPlace = complete;
    generation = FReplacedAt = FGeneration.fetch_add(1, std::memory_order_release) + 1;
    FLibraryChanges.clear();
  }
  TellReplaced(generation);
  pass.Maps = TMaps();  // the catalogue before, released outside the lock
  WatchLibraries();
}

void TGameLib::WatchLibraries() {
  std::lock_guard hold(FWatchMutex);
  FWatch = std::make_unique<TFileWatch>();
  FWatchedKeys.clear();
  FToldKeys.clear();
  std::shared_lock lock(FMapMutex);
  for (const auto& [key, lib] : FMaps.m_LibList) {
    // A WZL header block is its index file as it is on disk, so that file is watched too.
    for (const std::string& path : {lib->FileName(), lib->IndexFileName()}) {
      if (!path.empty() && FWatch->Add(path)) FWatchedKeys[path] = key;
    }
  }
}

std::optional<std::vector<std::string>> TGameLib::LibrariesChangedSince(uint64_t since) const {
  std::shared_lock lock(FMapMutex);
  if (since < FReplacedAt) return std::nullopt;
  std::vector<std::string> keys;
  for (const auto& [generation, key] : FLibraryChanges) {
    if (generation > since) keys.push_back(key);
  }
  return keys;
}

void TGameLib::LibraryChanged(const std::string& key) {
  // A file that keeps changing must not grow the record without end: past this many changes the
  // catalogue counts as replaced, which makes everything made from it stale.
  constexpr size_t kMaxLibraryChanges = 1024;
  std::unique_lock lock(FMapMutex);
  const uint64_t generation = FGeneration.fetch_add(1, std::memory_order_release) + 1;
  if (FLibraryChanges.size() >= kMaxLibraryChanges) {
    FReplacedAt = generation;
    FLibraryChanges.clear();
  } else {
    FLibraryChanges.emplace_back(generation, key);
  }
}

// A library whose file was renamed over goes on answering from the file it has open, whole, until
// the next pass; one written in place stops answering at once (its reads would mix old and new
// bytes) and the operator is told the safe way. What was made from a changed library is dropped at
// every change; each kind of change is told once per library.
void TGameLib::ReportChangedLibraries() {
  std::lock_guard hold(FWatchMutex);
  if (!FWatch) return;
  for (const std::string& path : FWatch->Changed(std::chrono::milliseconds(0))) {
    const auto it = FWatchedKeys.find(path);
    if (it == FWatchedKeys.end()) continue;
    const std::string key = it->second;
    const std::shared_ptr<TWMImages> lib = GetLib(key);
    if (!lib || (lib->FileName() != path && lib->IndexFileName() != path)) continue;
    FWatch->Add(path);  // a file replaced by a rename is watched under its name again
    const TWMImages::TFileChange change = lib->FileChange(path);
    if (change == TWMImages::TFileChange::None) continue;  // its attributes alone
    if (change == TWMImages::TFileChange::WrittenInPlace) WithdrawLibrary(key, lib);
    LibraryChanged(key);
    const std::string line = ChangedLibraryLine(Utf8FromAnsi(key), change);
    if (FToldKeys.insert(line).second) FLog(line);
  }
}

std::string ChangedLibraryLine(const std::string& key, TWMImages::TFileChange change) {
  switch (change) {
    case TWMImages::TFileChange::Replaced:
      return key + " 资源文件已被替换：新文件等待重新加载微端资源，在此之前仍按原文件回答";
    case TWMImages::TFileChange::WrittenInPlace:
      return key + " 资源文件被原地改写：该资源停止回答，直到重新加载微端资源；" +
             "安全的做法是写入新文件，再改名覆盖原文件";
    default:
      return key + " 资源文件已被修改，请重新加载微端资源！";
  }
}

void TGameLib::WithdrawLibrary(const std::string& key, const std::shared_ptr<TWMImages>& lib) {
  std::unique_lock lock(FMapMutex);
  const auto it = FMaps.m_LibList.find(key);
  if (it != FMaps.m_LibList.end() && it->second == lib) FMaps.m_LibList.erase(it);
}

std::shared_ptr<const TPassReport> TGameLib::LastPass() const {
  std::shared_lock lock(FMapMutex);
  return FLastPass;
}

TPassReport TGameLib::LoadGameLib(const TLoadLists& Lists) {
  const auto began = std::chrono::steady_clock::now();
  const auto took = [began] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
  };
  TPass pass;
  const auto add = [&pass](TResourceList list, size_t I, const std::string& name, const std::string* password) {
    if (name.empty()) return;  // an empty line is no resource
    TLoadEntry e;
    e.Report.List = list;
    e.Report.Index = I;
    e.Report.Path = name;
    e.FileName = &name;
    e.PassWord = password;
    pass.Entries.push_back(std::move(e));
  };
  for (size_t I = 0; I < Lists.Jpk.size(); ++I) add(TResourceList::Jpk, I, Lists.Jpk[I].first, &Lists.Jpk[I].second);
  for (size_t I = 0; I < Lists.Wzl.size(); ++I) add(TResourceList::Wzl, I, Lists.Wzl[I], nullptr);
  for (size_t I = 0; I < Lists.Maps.size(); ++I) add(TResourceList::Map, I, Lists.Maps[I], nullptr);
  for (size_t I = 0; I < Lists.Wavs.size(); ++I) add(TResourceList::Wav, I, Lists.Wavs[I], nullptr);

  const auto enterUpTo = [&](int phase) {
    while (pass.Phase < phase) EnterPhase(++pass.Phase, Lists);
  };
  std::vector<TScratch> scratch(OrderedWorkThreads(FLoadThreads));
  TOrderedWork work;
  work.Count = pass.Entries.size();
  work.Threads = FLoadThreads;
  work.Stopped = [this] { return FAbandon.load(); };
  work.Work = [&](size_t i, unsigned worker) {
    MakeEntry(pass.Entries[i], Lists.SearchDir, scratch[worker], FFiles, work.Stopped);
  };
  bool complete = true;
  work.Commit = [&](size_t i) {
    if (FAbandon) return complete = false;
    const TPassEntry& e = pass.Entries[i].Report;
    if (e.State == TEntryState::Unreadable) {
      enterUpTo(PhaseOf(e.List));  // the lines of every phase reached come before the failure's
      pass.Report.Entries.push_back(e);
      pass.Report.Milliseconds = took();
      PutInPlace(pass, false);
      ELoadPassError failed(e.Path, e.Error);
      failed.Report = std::move(pass.Report);
      throw failed;
    }
    enterUpTo(PhaseOf(e.List));
    CommitEntry(pass, i);
    if (e.State == TEntryState::Stored) ShowProgress(e.Key, e.Index, Lists.Size(e.List));
    return true;
  };
  enterUpTo(PhaseOf(TResourceList::Jpk));
  RunOrderedWork(work);
  if (!complete || FAbandon) return std::move(pass.Report);
  enterUpTo(kPassDone);
  std::vector<TScratch>().swap(scratch);
  pass.Report.Milliseconds = took();
  PutInPlace(pass, true);

  ShowLoadLabel(AnsiFromUtf8("微端资源加载完毕！"));
  FLog("微端资源加载完毕！");
  CallBackLoad(pass.Report);
  return std::move(pass.Report);
}

std::string TGameLib::GetIndexes() const {
  std::string text;
  for (const std::string& row : IndexRows()) {
    size_t eq = row.find('=');
    text += row.substr(0, eq) + "|" + (eq == std::string::npos ? std::string() : row.substr(eq + 1));
    text += "\r\n";
  }
  return ZlibCompress(AnsiFromUtf8(text), 4);
}

std::string TGameLib::CopyBuffer(const std::shared_ptr<const TNuvoBuffer>& entry) {
  if (!entry) return {};
  return entry->Buffer.substr(0, static_cast<size_t>(entry->nSize));
}

std::string TGameLib::GetMapBuff(const std::string& sFileName) const { return CopyBuffer(GetMap(sFileName)); }

std::string TGameLib::GetWavBuff(const std::string& sFileName) const { return CopyBuffer(GetWav(sFileName)); }

std::string TGameLib::GetHeaderBuff(const std::string& sFileName) const {
  std::shared_ptr<TWMImages> lib = GetLib(sFileName);
  if (!lib) return {};
  std::optional<std::string> block = lib->GetWClientHeader();
  // Looked at after the read: a write in place that began before it shows by now.
  if (!block || !lib->IndexFileIntact()) return {};
  return std::move(*block);
}

namespace {

// An image payload: the record, then the image bytes it counts.
std::string ImagePayload(const TWImage& record, const std::string& bytes) {
  std::string out(reinterpret_cast<const char*>(&record), sizeof(TWImage));
  if (!bytes.empty()) out.append(bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(std::max(record.nSize, 0))));
  return out;
}

}  // namespace

std::string TGameLib::GetImageBuff(const std::string& sFileName, int32_t nIndex) const {
  std::shared_ptr<TWMImages> lib = GetLib(sFileName);
  if (!lib) return {};
  if (nIndex < 0 || nIndex >= lib->ImageCount()) return {};
  std::string bytes;
  std::optional<TWImage> record = lib->GetWClientImage(bytes, nIndex);
  if (!record || !lib->DataFileIntact()) return {};  // after the read, as for the header
  return ImagePayload(*record, bytes);
}

std::optional<std::string> TGameLib::GetImageBuffNoWait(const std::string& sFileName, int32_t nIndex) const {
  std::shared_ptr<TWMImages> lib = GetLib(sFileName);
  if (!lib) return std::string();
  if (nIndex < 0 || nIndex >= lib->ImageCount()) return std::string();
  std::string bytes;
  bool wouldWait = false;
  std::optional<TWImage> record = lib->GetWClientImageNoWait(bytes, nIndex, wouldWait);
  if (wouldWait) return std::nullopt;
  if (!record || !lib->DataFileIntact()) return std::string();
  return ImagePayload(*record, bytes);
}
