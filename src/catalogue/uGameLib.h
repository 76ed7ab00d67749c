// The resource catalogue: the opened image libraries and the map and wav files held as zlib
// streams, each under its key (the path below the client directory, "\"-separated, A-Z lowered,
// code page 936), together with the loader thread that fills it from the resource lists.
//
// Threads: lookups and payload assembly may run on any number of threads at once while the loader
// thread builds the next catalogue aside and the window thread unloads. A pass puts its catalogue in
// place in one step when it completes, so requests are answered from the one before until then.
// A lookup holds the map lock only for the probe; the entry it returns stays alive through shared
// ownership until the caller drops it, so a released entry is never used.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalogue/PassReport.h"
#include "platform/LogSink.h"
#include "platform/ReadFile.h"
#include "settings/ResourceList.h"

#include "formats/WIL.h"

class TFileWatch;

// One map or wav file as stored: a zlib stream of the whole file, held once (a client that asks
// for the deflate coding gets it in stored blocks around slices of these bytes).
struct TNuvoBuffer {
  int32_t nSize = 0;
  std::string Buffer;     // the zlib stream, nSize bytes
  std::string sFileName;  // full path as written in the list
};

// The key text of a listed file (UTF-8, before the conversion to code page 936): the path with
// every occurrence of the client directory removed, A-Z lowered and, for a file below the client
// directory, "/" written as "\". Other files keep "/", so no request's key matches theirs.
std::string CatalogueKeyText(const std::string& sFileName, const std::string& sSearchDir);

// The operator's line (UTF-8) when a served library's file at `key` changed on disk in the way
// `change` says: renamed over, written in place, or otherwise changed.
std::string ChangedLibraryLine(const std::string& key, TWMImages::TFileChange change);

// What one load pass reads, copied from the settings when the pass is asked for so that the
// loader never reads the settings the window may be editing.
struct TLoadLists {
  std::string SearchDir;                                  // client installation root (UTF-8)
  std::vector<std::pair<std::string, std::string>> Jpk;  // library path -> password
  std::vector<std::string> Wzl;
  std::vector<std::string> Maps;
  std::vector<std::string> Wavs;

  bool operator==(const TLoadLists&) const = default;
  // Lines of one list, empty ones included.
  size_t Size(TResourceList list) const {
    switch (list) {
      case TResourceList::Jpk: return Jpk.size();
      case TResourceList::Wzl: return Wzl.size();
      case TResourceList::Map: return Maps.size();
      case TResourceList::Wav: return Wavs.size();
    }
    return 0;
  }
};

using TPassEnded = std::function<void(const TPassReport& report)>;
using TPassFailed = std::function<void(const std::string& reason)>;  // the logged reason, UTF-8
using TBackShow = std::function<void(const std::string& sMsg)>;  // code page 936 text

class TGameLib {
 public:
  // Suspended: the thread starts at Resume(). Nothing loads until LoadLib is set.
  // The pass's lines go to `Log` (from the loader thread); the listed files are read through
  // `files`, which must outlive the catalogue.
  TGameLib(bool CreateSuspended, TLogSink Log, const TFileSource& files = OsFiles());
  // Ends the thread (a pass under way runs to its end first), then clears.
  ~TGameLib();
  TGameLib(const TGameLib&) = delete;
  TGameLib& operator=(const TGameLib&) = delete;

  void Resume();
  void Terminate();
  // Makes a pass under way stop before its next file and store nothing, and every later pass too;
  // for a prompt exit. Any thread.
  void AbandonPasses();
  // Threads of a load pass: 0 (the default) one per core. Set before passes run.
  void SetLoadThreads(unsigned n) { FLoadThreads = n; }

  // Callbacks run on the loader thread. DetachCallbacks returns once no callback runs and none will
  // start; callbacks therefore must not wait for the thread that detaches them.
  // After a pass put its catalogue in place, with its report.
  void SetBackLoad(TPassEnded f);
  // After a pass that failed (its lines logged), with the reason: the catalogue before stays in
  // use, or, where there was none, what the pass stored before the failure is served.
  void SetPassFailed(TPassFailed f);
  void SetShowLabel(TBackShow f);
  void DetachCallbacks();

  // Asks for a load pass of `Lists`; several requests during one pass give one further pass, of
  // the lists of the last request.
  void SetLoadLib(TLoadLists Lists);
  bool LoadLib() const { return FLoadLib.load(); }
  // A pass asked for or under way (its load-finished call included). Any thread.
  bool PassUnderWay() const { return FLoadLib.load() || FPassRunning.load(); }

  // Releases every library, map and wav entry (readers still holding one keep it alive). The
  // index rows stay.
  void Clear();

  // Changes whenever an entry is stored, the catalogue is cleared, or a served library's file or
  // index file changes on disk: whatever was made from the entries under an older value may be stale.
  uint64_t Generation() const { return FGeneration.load(std::memory_order_acquire); }
  // Calls `f` whenever the catalogue as a whole was replaced or cleared, with the new generation,
  // once the entries before are out of the catalogue (on the thread that replaced it), so that
  // whatever holds bodies made from them lets them go at once. Returns the id for Unobserve.
  size_t ObserveReplaced(std::function<void(uint64_t generation)> f);
  // Returns once `id` is not called and will not be.
  void UnobserveReplaced(size_t id);
  // The keys of the libraries whose files changed on disk after generation `since`; nothing when
  // the catalogue as a whole was replaced or cleared since then (everything may be stale).
  std::optional<std::vector<std::string>> LibrariesChangedSince(uint64_t since) const;

  std::shared_ptr<TWMImages> GetLib(const std::string& sFileName) const;
  std::shared_ptr<const TNuvoBuffer> GetMap(const std::string& sFileName) const;
  std::shared_ptr<const TNuvoBuffer> GetWav(const std::string& sFileName) const;

  // Response bodies; empty when the catalogue has nothing for the request. An image body is its
  // 64-byte record and then its bytes.
  std::string GetHeaderBuff(const std::string& sFileName) const;
  std::string GetImageBuff(const std::string& sFileName, int32_t nIndex) const;
  // The same answer when it needs no wait (no other reader of the library, the bytes in the page
  // cache); nothing when it would wait, and GetImageBuff gives the answer then.
  std::optional<std::string> GetImageBuffNoWait(const std::string& sFileName, int32_t nIndex) const;
  std::string GetMapBuff(const std::string& sFileName) const;
  std::string GetWavBuff(const std::string& sFileName) const;

  // The index table: rows "key|hash" CR LF in code page 936, as one zlib stream (level 4).
  std::string GetIndexes() const;
  // The report of the pass whose catalogue is served (Complete false for a failed pass put in place
  // where there was none); null before the first pass.
  std::shared_ptr<const TPassReport> LastPass() const;
  // The index rows as "key=hash" text (UTF-8), in order.
  std::vector<std::string> IndexRows() const;

  // One load pass, on the calling thread (the loader thread runs it): opens, reads and compresses
  // the listed files on a pool of threads, logs and stores them in list order into a new catalogue
  // and puts that in place when the pass completes. Returns what became of every listed entry
  // (Complete false when the pass was abandoned and stored nothing). Throws ELoadPassError when a
  // file cannot be read; the catalogue served before then stays, and where none was, what the pass
  // stored before that file is served.
  TPassReport LoadGameLib(const TLoadLists& Lists);

 private:
  using TLibMap = std::unordered_map<std::string, std::shared_ptr<TWMImages>>;
  using TBufferMap = std::unordered_map<std::string, std::shared_ptr<const TNuvoBuffer>>;
  struct TMaps {
    TLibMap m_LibList;
    TBufferMap m_MapList;
    TBufferMap m_WavList;
  };
  struct TPass;

  void Execute();
  void ShowLoadLabel(const std::string& sMsg);
  void CallBackLoad(const TPassReport& report);
  void CallPassFailed(const std::string& reason);
  void SetIndexRow(const std::string& sName, const std::string& hash);
  void ShowProgress(const std::string& sName, size_t I, size_t ProgressMax);
  void EnterPhase(int phase, const TLoadLists& Lists);
  void CommitEntry(TPass& pass, size_t i);
  void PutInPlace(TPass& pass, bool complete);
  void WatchLibraries();
  void ReportChangedLibraries();
  void LibraryChanged(const std::string& key);
  // Takes the library out of the catalogue served, as if it was not loaded; readers that hold it
  // keep it alive.
  void WithdrawLibrary(const std::string& key, const std::shared_ptr<TWMImages>& lib);
  static std::string CopyBuffer(const std::shared_ptr<const TNuvoBuffer>& entry);

  const TFileSource& FFiles;
  const TLogSink FLog;

  // Loader state.
  std::atomic<bool> FLoadLib{false};
  std::atomic<bool> FPassRunning{false};
  std::atomic<bool> Terminated{false};
  std::atomic<bool> FAbandon{false};
  unsigned FLoadThreads = 0;
  // The files of the libraries put in place last (data and index file); each library's change is
  // told once for each kind of change, and drops what was made from it every time.
  std::mutex FWatchMutex;
  std::unique_ptr<TFileWatch> FWatch;
  std::unordered_map<std::string, std::string> FWatchedKeys;  // path -> catalogue key
  std::unordered_set<std::string> FToldKeys;
  TLoadLists FPendingLists;  // under FWakeMutex: the lists of the pass asked for
  std::mutex FWakeMutex;
  std::condition_variable FWake;
  std::thread FThread;
  bool FStarted = false;

  // Callbacks; held while one runs so DetachCallbacks can wait for it.
  std::mutex FCallbackMutex;
  TPassEnded FTBackLoad;
  TPassFailed FTPassFailed;
  TBackShow FTBackShow;

  // Observers of replacements, by id; held while they are called.
  std::mutex FObserverMutex;
  size_t FNextObserver = 0;
  std::vector<std::pair<size_t, std::function<void(uint64_t)>>> FReplacedObservers;
  void TellReplaced(uint64_t generation);

  // Index rows "name=hash", kept across passes and Clear.
  mutable std::mutex FIndexMutex;
  std::vector<std::string> m_Indexes;

  // The three maps served; the lock is held only to probe or to swap them.
  mutable std::shared_mutex FMapMutex;
  std::atomic<uint64_t> FGeneration{1};  // raised under FMapMutex after each change of the maps
  TMaps FMaps;
  std::shared_ptr<const TPassReport> FLastPass;  // under FMapMutex, swapped in with FMaps
  bool FInPlace = false;  // under FMapMutex: a completed pass's catalogue is served (no unload since)
  // Under FMapMutex: the generation that replaced or cleared the maps, and the libraries changed on
  // disk since then with the generation each change raised.
  uint64_t FReplacedAt = 1;
  std::vector<std::pair<uint64_t, std::string>> FLibraryChanges;
};

// A load pass that could not read a listed file: names the file and the reason, with the report
// of the pass up to that file (its last entry the Unreadable one).
class ELoadPassError : public std::runtime_error {
 public:
  ELoadPassError(std::string fileName, const std::string& reason)
      : std::runtime_error(reason), FileName(std::move(fileName)) {}
  std::string FileName;
  TPassReport Report;
};
