#include "catalogue/uGameLib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "formats/Jpk.h"
#include "formats/WIL.h"
#include "formats/ZStream.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/ReadFile.h"
#include "support/LibraryFixture.h"
#include "support/LibraryWriter.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A client installation below <tmp>/client with every kind of resource.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = tmp.Path() + "/client";
    ForceDirectories(client + "/Data");
    ForceDirectories(client + "/Map/Sub");
    ForceDirectories(client + "/Wav");
    lists.SearchDir = client;

    wzlDesc.Images = {UnpackedImage(3, 2, 5, 1), ImageAt(0), PackedImage(40, 30, 5000, 2)};
    WriteWzlLibrary(client + "/Data/Hum.wzl", WzlLibraryBytes(wzlDesc));
    jpkDesc.Images = {PackedImage(10, 10, 300, 3), ImageAt(5), PackedImage(8, 8, 2000, 4)};
    tmp.WriteFile("client/Data/Items.jpk", JpkLibraryBytes(jpkDesc, TJpkVersion::V2, "pw").Bytes);
    tmp.WriteFile("client/Data/Old.jpk", JpkLibraryBytes(jpkDesc, TJpkVersion::V1, "old").Bytes);
    mapBytes = PatternBytes(70000, 9);
    tmp.WriteFile("client/Map/Sub/0.map", mapBytes);
    tmp.WriteFile("client/Map/Empty.map", "");
    wavBytes = PatternBytes(5000, 10);
    tmp.WriteFile("client/Wav/Hit.wav", wavBytes);
  }
  void UseFullLists() {
    lists.Jpk = {{client + "/Data/Items.jpk", "pw"}, {client + "/Data/Old.jpk", "old"}};
    lists.Wzl = {client + "/Data/Hum.wzl"};
    lists.Maps = {client + "/Map/Sub/0.map", client + "/Map/Empty.map"};
    lists.Wavs = {client + "/Wav/Hit.wav"};
  }
  TLogSink Log() { return logged.Sink(); }
  std::vector<std::string> DrainLog() { return logged.Drain(); }

  // Runs one pass on the calling thread, recording progress texts and the load-finished call. More
  // pool threads than entries, so results arrive out of order on any machine.
  TPassReport RunPass(TGameLib& lib) {
    lib.SetLoadThreads(4);
    lib.SetShowLabel([this](const std::string& s) { progress.push_back(Utf8FromAnsi(s)); });
    lib.SetBackLoad([this](const TPassReport&) { ++loaded; });
    lib.Clear();
    return lib.LoadGameLib(lists);
  }

  TempDir tmp{false};
  TLoadLists lists;
  TRecordedLog logged;  // the catalogue's lines
  std::string client;
  TLibDesc wzlDesc, jpkDesc;
  std::string mapBytes, wavBytes;
  std::vector<std::string> progress;
  int loaded = 0;
};

TEST_F(CatalogueTest, EmptyListsRunEveryPhaseAndFinish) {
  TGameLib lib(true, Log());
  const TPassReport report = RunPass(lib);
  EXPECT_EQ(DrainLog(), (std::vector<std::string>{
                            "准备加载 Jpk 资源 [0]", "准备加载 Wzl 资源 [0]", "Data 资源全部加载完成!",
                            "准备加载 Map 资源 [0]", "Map 资源全部加载完成!", "准备加载 Wav 资源 [0]",
                            "Wav 资源全部加载完成!", "微端资源加载完毕！"}));
  EXPECT_EQ(progress, (std::vector<std::string>{"正在加载 map 资源！", "正在加载 Wav 资源！", "微端资源加载完毕！"}));
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(report.StoredBytes(), 0u);
  EXPECT_TRUE(report.Entries.empty());
  EXPECT_TRUE(report.Complete);
}

TEST_F(CatalogueTest, FullPassStoresEveryKindUnderItsKey) {
  UseFullLists();
  TGameLib lib(true, Log());
  const TPassReport report = RunPass(lib);
  EXPECT_NE(lib.GetLib("\\data\\items.jpk"), nullptr);
  EXPECT_NE(lib.GetLib("\\data\\old.jpk"), nullptr);
  EXPECT_NE(lib.GetLib("\\data\\hum.wzl"), nullptr);
  EXPECT_NE(lib.GetMap("\\map\\sub\\0.map"), nullptr);
  EXPECT_NE(lib.GetWav("\\wav\\hit.wav"), nullptr);
  for (const char* miss : {"\\Data\\Hum.wzl", "data\\hum.wzl", "/data/hum.wzl", ""}) {
    EXPECT_EQ(lib.GetLib(miss), nullptr) << miss;
  }
  // The two maps are separate.
  EXPECT_EQ(lib.GetWav("\\map\\sub\\0.map"), nullptr);
  EXPECT_EQ(lib.GetMapBuff("\\wav\\hit.wav"), "");

  EXPECT_EQ(progress, (std::vector<std::string>{
                          "\\data\\items.jpk [0/2]", "\\data\\old.jpk [1/2]", "\\data\\hum.wzl [0/1]",
                          "正在加载 map 资源！", "\\map\\sub\\0.map [0/2]", "\\map\\empty.map [1/2]",
                          "正在加载 Wav 资源！", "\\wav\\hit.wav [0/1]", "微端资源加载完毕！"}));
  EXPECT_EQ(loaded, 1);

  uint64_t expected = FileSizeOf(client + "/Data/Items.jpk") + FileSizeOf(client + "/Data/Old.jpk") +
                      FileSizeOf(client + "/Data/Hum.wzl");
  for (const char* key : {"\\map\\sub\\0.map", "\\map\\empty.map"}) expected += lib.GetMap(key)->nSize;
  expected += lib.GetWav("\\wav\\hit.wav")->nSize;
  EXPECT_EQ(report.StoredBytes(), expected);

  // Only JPK libraries get index rows.
  auto rows = lib.IndexRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rfind("\\data\\items.jpk=", 0), 0u);
  EXPECT_EQ(rows[1].rfind("\\data\\old.jpk=", 0), 0u);
}

TEST_F(CatalogueTest, APassReadsThroughItsFileSource) {
  UseFullLists();
  TMemoryFiles memory;
  for (const auto& e : std::filesystem::recursive_directory_iterator(client)) {
    if (e.is_regular_file()) memory.Put(e.path().string(), ReadFileBytes(e.path().string()));
  }
  std::filesystem::remove_all(client);
  TGameLib lib(true, Log(), memory);
  RunPass(lib);
  EXPECT_EQ(lib.IndexRows().size(), 2u);
  EXPECT_EQ(ZlibInflate(lib.GetMapBuff("\\map\\sub\\0.map")), mapBytes);
  EXPECT_EQ(ZlibInflate(lib.GetWavBuff("\\wav\\hit.wav")), wavBytes);
  // The header block takes the index file from the same source.
  const std::string wzx = WzlLibraryBytes(wzlDesc).Wzx;
  EXPECT_EQ(lib.GetHeaderBuff("\\data\\hum.wzl").substr(72), wzx);
  memory.Put(client + "/Data/Hum.wzx", wzx + "tail");
  EXPECT_EQ(lib.GetHeaderBuff("\\data\\hum.wzl").substr(72), wzx + "tail");
  EXPECT_EQ(lib.GetImageBuff("\\data\\items.jpk", 0).size(), 64u + 300u);
}

// Files held in memory whose every read first calls OnRead.
class THookedFiles final : public TFileSource {
 public:
  TMemoryFiles Memory;
  std::function<void()> OnRead;

  std::unique_ptr<TReadFile> Open(const std::string& path) const override {
    return std::make_unique<THookedFile>(Memory.Open(path), OnRead);
  }
  bool Exists(const std::string& path) const override { return Memory.Exists(path); }
  std::vector<std::string> List(const std::string& dir) const override { return Memory.List(dir); }

 private:
  struct THookedFile final : TReadFile {
    THookedFile(std::unique_ptr<TReadFile> file, const std::function<void()>& onRead)
        : File(std::move(file)), OnRead(onRead) {}
    size_t ReadAt(uint64_t pos, void* buf, size_t len) const override {
      if (OnRead) OnRead();
      return File->ReadAt(pos, buf, len);
    }
    uint64_t Size() const override { return File->Size(); }
    std::unique_ptr<TReadFile> File;
    const std::function<void()>& OnRead;
  };
};

// Files of any size are stored as one zlib stream of the whole file: the small ones coded in one
// call, the big ones piece by piece.
TEST_F(CatalogueTest, FilesOfEverySizeAreStoredAsOneZlibStreamOfTheWholeFile) {
  std::mt19937 gen(7);
  std::string bytes(9 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 3 ? static_cast<char>(gen()) : 'x';
  const std::vector<size_t> sizes = {size_t{4} << 20, (size_t{4} << 20) + 1, bytes.size()};
  TMemoryFiles memory;
  for (size_t i = 0; i < sizes.size(); ++i) {
    lists.Maps.push_back(client + "/Map/" + std::to_string(i) + ".map");
    memory.Put(lists.Maps.back(), bytes.substr(0, sizes[i]));
  }
  TGameLib lib(true, Log(), memory);
  EXPECT_TRUE(RunPass(lib).Complete);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string stored = lib.GetMapBuff("\\map\\" + std::to_string(i) + ".map");
    EXPECT_EQ(ZlibInflate(stored), bytes.substr(0, sizes[i])) << sizes[i];
    EXPECT_LT(stored.size(), sizes[i]) << sizes[i];
  }
}

// A stop asked while a big file is read and coded is seen before the next piece is read: the pass
// stores nothing and the catalogue before stays.
TEST_F(CatalogueTest, AStopDuringABigFileIsSeenBeforeItsNextPiece) {
  THookedFiles files;
  lists.Maps = {client + "/Map/Big.map"};
  files.Memory.Put(lists.Maps[0], std::string(32 << 20, 'b'));
  TGameLib lib(true, Log(), files);
  EXPECT_TRUE(RunPass(lib).Complete);
  const std::shared_ptr<const TNuvoBuffer> before = lib.GetMap("\\map\\big.map");
  ASSERT_NE(before, nullptr);
  int reads = 0;
  files.OnRead = [&] {
    if (++reads == 2) lib.AbandonPasses();
  };
  const TPassReport report = lib.LoadGameLib(lists);
  EXPECT_FALSE(report.Complete);
  EXPECT_EQ(reads, 2) << "no read after the stop";
  EXPECT_EQ(lib.GetMap("\\map\\big.map"), before);
}

TEST_F(CatalogueTest, RefusedEntriesAreLoggedAndThePassGoesOn) {
  tmp.WriteFile("client/Data/notes.txt", "not a library");
  lists.Jpk = {{client + "/Data/Missing.jpk", "pw"},  // silently skipped
               {client + "/Data/Items.jpk", ""},     // empty password
               {client + "/Data/Old.jpk", "wrong"},  // wrong password
               {client + "/Data/notes.txt", "pw"}};  // no library kind
  lists.Wzl = {"", client + "/Data/notes.txt", client + "/Data/Gone.wzl"};
  lists.Maps = {client + "/Map/Sub/0.map"};
  TGameLib lib(true, Log());
  const TPassReport report = RunPass(lib);
  // Lines in list order, whichever pool thread finished first.
  EXPECT_EQ(DrainLog(), (std::vector<std::string>{
                            "准备加载 Jpk 资源 [4]", "\\data\\items.jpk Jpk密码不能为空！",
                            "\\data\\old.jpk Jpk密码错误！", "\\data\\notes.txt Jpk文件不存在！",
                            "准备加载 Wzl 资源 [3]", "\\data\\notes.txt Wzl资源文件异常！",
                            "Data 资源全部加载完成!", "准备加载 Map 资源 [1]", "Map 资源全部加载完成!",
                            "准备加载 Wav 资源 [0]", "Wav 资源全部加载完成!", "微端资源加载完毕！"}));
  EXPECT_EQ(lib.GetLib("\\data\\items.jpk"), nullptr);
  EXPECT_EQ(lib.GetLib("\\data\\old.jpk"), nullptr);
  EXPECT_TRUE(lib.IndexRows().empty());
  EXPECT_NE(lib.GetMap("\\map\\sub\\0.map"), nullptr);
  EXPECT_EQ(loaded, 1);

  // The report says the same per entry, empty lines left out, and keeps each entry's place.
  using S = TEntryState;
  using R = TRefusal;
  using L = TResourceList;
  const std::vector<std::tuple<L, size_t, std::string, S, R>> expected = {
      {L::Jpk, 0, "/Data/Missing.jpk", S::Missing, R::None},
      {L::Jpk, 1, "/Data/Items.jpk", S::Refused, R::NoPassword},
      {L::Jpk, 2, "/Data/Old.jpk", S::Refused, R::WrongPassword},
      {L::Jpk, 3, "/Data/notes.txt", S::Refused, R::NoLibrary},
      {L::Wzl, 1, "/Data/notes.txt", S::Refused, R::NoLibrary},
      {L::Wzl, 2, "/Data/Gone.wzl", S::Missing, R::None},
      {L::Map, 0, "/Map/Sub/0.map", S::Stored, R::None}};
  ASSERT_EQ(report.Entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TPassEntry& e = report.Entries[i];
    const auto& [list, index, path, state, refusal] = expected[i];
    EXPECT_EQ(std::tie(e.List, e.Index, e.Path, e.State, e.Refusal),
              std::make_tuple(list, index, client + path, state, refusal)) << i;
    EXPECT_EQ(e.Key.empty(), state == S::Missing) << i;
    EXPECT_EQ(e.Bytes, state == S::Stored ? lib.GetMap("\\map\\sub\\0.map")->Buffer.size() : 0u) << i;
  }
  EXPECT_TRUE(report.Complete);
  EXPECT_EQ(report.Count(S::Refused), 4u);
  EXPECT_EQ(lib.LastPass()->Entries.size(), expected.size());
}

// A WZL library without its index file serves nothing and is not loaded; a library whose index
// reaches past the end of its file is loaded with the images it holds, and the report says how many.
TEST_F(CatalogueTest, ALibraryWithoutItsIndexOrWithAnIndexPastItsEndIsReportedSo) {
  std::filesystem::remove(client + "/Data/Hum.wzx");
  const std::string jpk = ReadFileBytes(client + "/Data/Items.jpk");
  tmp.WriteFile("client/Data/Cut.jpk", jpk.substr(0, jpk.size() - 1));  // the last index entry cut
  lists.Jpk = {{client + "/Data/Items.jpk", "pw"}, {client + "/Data/Cut.jpk", "pw"}};
  lists.Wzl = {client + "/Data/Hum.wzl"};
  TGameLib lib(true, Log());
  const TPassReport report = RunPass(lib);
  EXPECT_TRUE(Contains(DrainLog(), "\\data\\hum.wzl Wzl索引文件不存在！"));
  EXPECT_EQ(lib.GetLib("\\data\\hum.wzl"), nullptr);
  ASSERT_EQ(report.Entries.size(), 3u);
  EXPECT_EQ(std::tie(report.Entries[2].State, report.Entries[2].Refusal),
            std::make_tuple(TEntryState::Refused, TRefusal::NoIndexFile));
  const std::vector<std::pair<int64_t, int64_t>> images = {{3, 3}, {3, 2}};  // listed, held
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(report.Entries[i].State, TEntryState::Stored) << i;
    EXPECT_EQ(std::make_pair(report.Entries[i].ListedImages, report.Entries[i].HeldImages), images[i]) << i;
  }
  EXPECT_EQ(lib.GetLib("\\data\\cut.jpk")->ImageCount(), 2);
}

TEST_F(CatalogueTest, WzlLibraryInTheJpkListIsServedWithoutAnIndexRow) {
  lists.Jpk = {{client + "/Data/Hum.wzl", "pw"}};
  TGameLib lib(true, Log());
  RunPass(lib);
  auto wzl = lib.GetLib("\\data\\hum.wzl");
  ASSERT_NE(wzl, nullptr);
  EXPECT_EQ(wzl->ImageMode(), TImageMode::Tarn2Wzl);
  EXPECT_TRUE(lib.IndexRows().empty());
  EXPECT_FALSE(lib.GetImageBuff("\\data\\hum.wzl", 0).empty());
}

TEST_F(CatalogueTest, DuplicateKeysReplaceAndOutsidePathsKeepTheirWholePath) {
  ForceDirectories(client + "/MAP/Sub");
  tmp.WriteFile("client/MAP/Sub/0.map", "second");  // another file, the same key
  ForceDirectories(tmp.Path() + "/Other");
  tmp.WriteFile("Other/X.map", "outside");
  lists.Maps = {client + "/Map/Sub/0.map", client + "/MAP/Sub/0.map", tmp.Path() + "/Other/X.map"};
  TGameLib lib(true, Log());
  const TPassReport report = RunPass(lib);
  EXPECT_EQ(ZlibInflate(lib.GetMapBuff("\\map\\sub\\0.map")), std::optional<std::string>("second"));
  // Stored under its whole path, which no request can name: a request's key begins with "\".
  std::string outsideKey = tmp.Path() + "/other/x.map";
  for (char& c : outsideKey) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  EXPECT_NE(lib.GetMap(outsideKey), nullptr);
  std::replace(outsideKey.begin(), outsideKey.end(), '/', '\\');
  EXPECT_EQ(lib.GetMap(outsideKey), nullptr) << "asked for under its absolute path";
  uint64_t counted = 0;
  for (const auto& s : {mapBytes, std::string("second"), std::string("outside")}) counted += ZlibCompress(s, 2).size();
  EXPECT_EQ(report.StoredBytes(), counted);  // both files under one key count
  EXPECT_EQ(report.Count(TEntryState::Stored), 3u);
}

TEST_F(CatalogueTest, SearchDirIsRemovedCaseSensitivelyAndNotAtAllWhenEmpty) {
  lists.Maps = {client + "/Map/Sub/0.map"};
  lists.SearchDir = "";
  TGameLib lib(true, Log());
  RunPass(lib);
  std::string whole = client + "/map/sub/0.map";
  for (char& c : whole) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  EXPECT_NE(lib.GetMap(whole), nullptr);
  EXPECT_EQ(lib.GetMap("\\map\\sub\\0.map"), nullptr);
  std::replace(whole.begin(), whole.end(), '/', '\\');
  EXPECT_EQ(lib.GetMap(whole), nullptr) << "no request reaches a file when there is no client directory";
}

TEST_F(CatalogueTest, PayloadsOfEveryRequestForm) {
  UseFullLists();
  TGameLib lib(true, Log());
  RunPass(lib);
  auto hum = lib.GetLib("\\data\\hum.wzl");
  ASSERT_NE(hum, nullptr);
  EXPECT_EQ(lib.GetHeaderBuff("\\data\\hum.wzl"), *hum->GetWClientHeader());
  EXPECT_EQ(lib.GetHeaderBuff("\\data\\none.wzl"), "");
  // Images: record then bytes; CRC-32 in bytes 44..47 covers the bytes.
  std::string body = lib.GetImageBuff("\\data\\hum.wzl", 0);
  ASSERT_EQ(body.size(), 64u + 16u);
  TWImage rec;
  std::memcpy(&rec, body.data(), 64);
  EXPECT_EQ(rec.nSize, 16);
  EXPECT_EQ(body.substr(64), wzlDesc.Images[0].Data);
  body = lib.GetImageBuff("\\data\\hum.wzl", 1);  // absent entry: the record alone
  EXPECT_EQ(body.size(), 64u);
  for (int32_t bad : {3, -1, INT32_MIN}) EXPECT_EQ(lib.GetImageBuff("\\data\\hum.wzl", bad), "") << bad;
  EXPECT_EQ(lib.GetImageBuff("\\data\\none.wzl", 0), "");
  // JPK image and header.
  auto items = lib.GetLib("\\data\\items.jpk");
  std::string jpkBody = lib.GetImageBuff("\\data\\items.jpk", 2);
  EXPECT_EQ(jpkBody.size(), 64u + 2000u);
  EXPECT_EQ(lib.GetHeaderBuff("\\data\\items.jpk"), *items->GetWClientHeader());
  // Maps and wavs inflate to the files; an empty file still gives a stream.
  EXPECT_EQ(ZlibInflate(lib.GetMapBuff("\\map\\sub\\0.map")), mapBytes);
  const std::string empty = lib.GetMapBuff("\\map\\empty.map");
  EXPECT_FALSE(empty.empty());
  EXPECT_EQ(ZlibInflate(empty), std::optional<std::string>(""));
  EXPECT_EQ(ZlibInflate(lib.GetWavBuff("\\wav\\hit.wav")), wavBytes);
}

// A library cut short under the running server: the entries it lost give empty bodies and a line in
// the damaged-entry file, never a record of bytes the file no longer holds.
TEST_F(CatalogueTest, ALibraryTruncatedInPlaceGivesEmptyBodiesAndTellsTheDamagedEntry) {
  UseFullLists();
  TGameLib lib(true, Log());
  RunPass(lib);
  const TempDir cwd;  // the readers write their damaged-entry file to the current directory
  const struct {
    const char* file;
    const char* key;
    int32_t cut;  // the new length
  } cases[] = {
      {"client/Data/Hum.wzl", "\\data\\hum.wzl", WzlLibraryBytes(wzlDesc).Positions[2] + 100},  // in the bytes
      {"client/Data/Items.jpk", "\\data\\items.jpk",
       JpkLibraryBytes(jpkDesc, TJpkVersion::V2, "pw").Positions[2] + 10},  // in the entry header
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_FALSE(lib.GetImageBuff(c.key, 0).empty());
    ASSERT_FALSE(lib.GetImageBuff(c.key, 2).empty());
    std::filesystem::resize_file(tmp.PathOf(c.file), static_cast<uintmax_t>(c.cut));
    EXPECT_EQ(lib.GetImageBuff(c.key, 2), "");
    EXPECT_EQ(lib.GetImageBuff(c.key, 0), "") << "cut in place: not even what the file still holds is served";
    const std::string damaged = cwd.ReadFile(kDebugFileName);
    EXPECT_NE(damaged.find(tmp.PathOf(c.file) + " TWMImages.GetWClientImage 2 "), std::string::npos) << damaged;
  }
}

TEST_F(CatalogueTest, IndexRowsOutliveClearAndLaterPasses) {
  UseFullLists();
  TGameLib lib(true, Log());
  RunPass(lib);
  auto first = lib.IndexRows();
  lib.Clear();
  EXPECT_EQ(lib.GetLib("\\data\\items.jpk"), nullptr);
  EXPECT_EQ(lib.IndexRows(), first);

  // A later pass without Old.jpk, with Items.jpk rebuilt empty (no hash) and a new library.
  lists.Jpk.clear();
  TLibDesc none;
  tmp.WriteFile("client/Data/Items.jpk", JpkLibraryBytes(none, TJpkVersion::V2, "pw").Bytes);
  tmp.WriteFile("client/Data/New.jpk", JpkLibraryBytes(jpkDesc, TJpkVersion::V1, "n").Bytes);
  lists.Jpk = {{client + "/Data/New.jpk", "n"}, {client + "/Data/Items.jpk", "pw"}};
  RunPass(lib);
  auto rows = lib.IndexRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], first[1]);  // old.jpk keeps its row and hash
  EXPECT_EQ(rows[1].rfind("\\data\\new.jpk=", 0), 0u);

  const auto table = ZlibInflate(lib.GetIndexes());
  ASSERT_TRUE(table);
  const std::string oldHash = first[1].substr(first[1].find('=') + 1);
  EXPECT_EQ(table->substr(0, table->find("\r\n") + 2), "\\data\\old.jpk|" + oldHash + "\r\n");
}

TEST_F(CatalogueTest, IndexTableOfNoRowsAndTheEqualsSignQuirk) {
  TGameLib lib(true, Log());
  EXPECT_EQ(ZlibInflate(lib.GetIndexes()), std::optional<std::string>(""));
  tmp.WriteFile("client/Data/a=b.jpk", JpkLibraryBytes(jpkDesc, TJpkVersion::V1, "k").Bytes);
  lists.Jpk = {{client + "/Data/a=b.jpk", "k"}};
  RunPass(lib);
  RunPass(lib);
  // The row's name ends at the first "=", so the next storing appends rather than updates.
  auto rows = lib.IndexRows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string hash = lib.GetLib("\\data\\a=b.jpk")->IndexesHash();
  EXPECT_EQ(*ZlibInflate(lib.GetIndexes()), "\\data\\a|b.jpk=" + hash + "\r\n\\data\\a|b.jpk=" + hash + "\r\n");
}

// A pass on the loader thread that can be held at its first progress text.
class LoaderThreadTest : public CatalogueTest {
 protected:
  void Attach(TGameLib& lib) {
    lib.SetShowLabel([this](const std::string&) {
      std::unique_lock lock(m);
      if (holdFirst && !held) {
        held = true;
        cv.notify_all();
        cv.wait(lock, [this] { return released; });
      }
    });
    lib.SetBackLoad([this](const TPassReport&) {
      std::lock_guard lock(m);
      ++passes;
      cv.notify_all();
    });
  }
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, pred);
  }
  // Starts the loader on a pass of the current lists and waits until it is held.
  bool StartHeldPass(TGameLib& lib) {
    holdFirst = true;
    Attach(lib);
    lib.Resume();
    lib.SetLoadLib(lists);
    return WaitFor([this] { return held; });
  }
  void Release() {
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
  }

  std::mutex m;
  std::condition_variable cv;
  bool holdFirst = false, held = false, released = false;
  int passes = 0;
};

TEST_F(LoaderThreadTest, TwoRequestsDuringAPassGiveExactlyOneMorePass) {
  UseFullLists();
  TGameLib lib(true, Log());
  ASSERT_TRUE(StartHeldPass(lib));
  lib.SetLoadLib(lists);
  lib.SetLoadLib(lists);
  Release();
  ASSERT_TRUE(WaitFor([this] { return passes == 2; }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(m);
  EXPECT_EQ(passes, 2);
}

// A failing pass names the file and keeps every entry served before it, later phases included.
TEST_F(LoaderThreadTest, UnreadableMapKeepsTheCatalogueBeforeAndNamesTheFile) {
  UseFullLists();
  TGameLib lib(true, Log());
  RunPass(lib);
  DrainLog();
  const uint64_t served = lib.LastPass()->StoredBytes();
  const std::string wav = lib.GetWavBuff("\\wav\\hit.wav");
  tmp.WriteFile("client/Map/Sub/0.map", "changed");
  // Exists as a regular file, but every read fails.
  lists.Maps = {client + "/Map/Sub/0.map", "/proc/self/mem", client + "/Map/Empty.map"};
  Attach(lib);
  lib.Resume();
  lib.SetLoadLib(lists);
  std::vector<std::string> log;
  for (int i = 0; i < 1000 && !Contains(log, "[Exception] TGameLib::Execute Error "); ++i) {
    for (auto& l : DrainLog()) log.push_back(l);
    std::this_thread::sleep_for(5ms);
  }
  for (auto& l : DrainLog()) log.push_back(l);
  ASSERT_TRUE(Contains(log, "[Exception] TGameLib::Execute Error "));
  const auto failure = std::find(log.begin(), log.end(), "[Exception] TGameLib::Execute Error ");
  ASSERT_NE(failure + 1, log.end());
  EXPECT_EQ(failure[1].rfind("/proc/self/mem 加载失败: ", 0), 0u) << failure[1];
  EXPECT_FALSE(Contains(log, "Map 资源全部加载完成!"));
  EXPECT_EQ(ZlibInflate(lib.GetMapBuff("\\map\\sub\\0.map")), mapBytes);
  EXPECT_NE(lib.GetMap("\\map\\empty.map"), nullptr);
  EXPECT_EQ(lib.GetWavBuff("\\wav\\hit.wav"), wav);
  EXPECT_NE(lib.GetLib("\\data\\hum.wzl"), nullptr);
  EXPECT_EQ(lib.LastPass()->StoredBytes(), served) << "the report of the catalogue served, not of the failed pass";
  std::lock_guard lock(m);
  EXPECT_EQ(passes, 0);
}

// The failure carries the report up to the file that failed, that file last with its error; the
// report of the catalogue served stays the last one put in place.
TEST_F(CatalogueTest, AFailedPassReportsUpToTheUnreadableFile) {
  lists.Maps = {client + "/Map/Sub/0.map"};
  TGameLib lib(true, Log());
  RunPass(lib);
  lists.Maps = {client + "/Map/Sub/0.map", "/proc/self/mem", client + "/Map/Empty.map"};
  try {
    lib.LoadGameLib(lists);  // a reload: the catalogue before stays
    FAIL() << "the pass read /proc/self/mem";
  } catch (const ELoadPassError& e) {
    ASSERT_EQ(e.Report.Entries.size(), 2u);
    EXPECT_EQ(e.Report.Entries[0].State, TEntryState::Stored);
    const TPassEntry& failed = e.Report.Entries[1];
    EXPECT_EQ(std::tie(failed.List, failed.Index, failed.Path, failed.State),
              std::make_tuple(TResourceList::Map, size_t{1}, std::string("/proc/self/mem"), TEntryState::Unreadable));
    EXPECT_EQ(failed.Error, e.what());
    EXPECT_FALSE(failed.Error.empty());
    EXPECT_FALSE(e.Report.Complete);
  }
  ASSERT_NE(lib.LastPass(), nullptr);
  EXPECT_EQ(lib.LastPass()->Entries.size(), 1u);
  EXPECT_TRUE(lib.LastPass()->Complete);
}

// The system's files, but for one path that cannot even be looked at (behind a folder the process
// may not search).
class TOneUnsearchable final : public TFileSource {
 public:
  explicit TOneUnsearchable(std::string path) : FPath(std::move(path)) {}
  std::unique_ptr<TReadFile> Open(const std::string& path) const override { return OsFiles().Open(path); }
  bool Exists(const std::string& path) const override { return path != FPath && OsFiles().Exists(path); }
  std::vector<std::string> List(const std::string& dir) const override { return OsFiles().List(dir); }
  std::string LookupError(const std::string& path) const override {
    return path == FPath ? "Cannot open file " + path + ": Permission denied" : "";
  }

 private:
  std::string FPath;
};

// A listed file that cannot be looked at is no missing file: the reload fails on it and the
// catalogue before stays, where a missing one is passed over.
TEST_F(CatalogueTest, AFileThatCannotBeLookedAtFailsThePassWhereAMissingOneIsPassedOver) {
  const std::string hidden = client + "/Map/Hidden/1.map";
  const TOneUnsearchable files(hidden);
  lists.Maps = {client + "/Map/Sub/0.map"};
  TGameLib lib(true, Log(), files);
  RunPass(lib);
  lists.Maps = {client + "/Map/Sub/0.map", client + "/Map/Gone.map", hidden};
  try {
    lib.LoadGameLib(lists);
    FAIL() << "the pass took " << hidden << " for missing";
  } catch (const ELoadPassError& e) {
    ASSERT_EQ(e.Report.Entries.size(), 3u);
    EXPECT_EQ(e.Report.Entries[1].State, TEntryState::Missing);
    EXPECT_EQ(e.Report.Entries[2].State, TEntryState::Unreadable);
    EXPECT_EQ(e.Report.Entries[2].Error, "Cannot open file " + hidden + ": Permission denied");
  }
  ASSERT_NE(lib.LastPass(), nullptr);
  EXPECT_EQ(lib.LastPass()->Entries.size(), 1u);
  EXPECT_EQ(ZlibInflate(lib.GetMapBuff("\\map\\sub\\0.map")), mapBytes);
}

// Every line and progress text of the phases reached comes before the failure, as a pass storing
// entry by entry writes them.
TEST_F(CatalogueTest, AFailedPassWritesTheLinesOfEveryPhaseItReached) {
  lists.Maps = {"/proc/self/mem"};
  TGameLib lib(true, Log());
  EXPECT_THROW(RunPass(lib), ELoadPassError);
  EXPECT_EQ(DrainLog(), (std::vector<std::string>{"准备加载 Jpk 资源 [0]", "准备加载 Wzl 资源 [0]",
                                                  "Data 资源全部加载完成!", "准备加载 Map 资源 [1]"}));
  EXPECT_EQ(progress, std::vector<std::string>{"正在加载 map 资源！"});
}

// With no catalogue in place (the first pass, or one after an unload) a failed pass leaves what it
// stored before the failure served, and the megabytes figure counts that; the service is not started.
TEST_F(CatalogueTest, AFailedPassWithNoCatalogueInPlaceServesWhatItStored) {
  UseFullLists();
  TGameLib lib(true, Log());
  RunPass(lib);
  tmp.WriteFile("client/Map/Sub/0.map", "changed");
  lists.Maps = {client + "/Map/Sub/0.map", "/proc/self/mem", client + "/Map/Empty.map"};
  uint64_t stored = 0;
  try {
    RunPass(lib);  // after an unload
    FAIL() << "the pass read /proc/self/mem";
  } catch (const ELoadPassError& e) {
    stored = e.Report.StoredBytes();
  }
  EXPECT_EQ(loaded, 1) << "only the first pass called back";
  EXPECT_NE(lib.GetLib("\\data\\items.jpk"), nullptr);
  EXPECT_NE(lib.GetLib("\\data\\hum.wzl"), nullptr);
  EXPECT_EQ(ZlibInflate(lib.GetMapBuff("\\map\\sub\\0.map")), std::optional<std::string>("changed"));
  EXPECT_EQ(lib.GetMap("\\map\\empty.map"), nullptr);
  EXPECT_EQ(lib.GetWav("\\wav\\hit.wav"), nullptr) << "no wav entry of the failed pass";
  EXPECT_GT(stored, 0u);
  ASSERT_NE(lib.LastPass(), nullptr);
  EXPECT_EQ(lib.LastPass()->StoredBytes(), stored) << "the report of what is served";
  EXPECT_FALSE(lib.LastPass()->Complete);
}

// Until a reload completes, requests are answered from the catalogue before it; then the new one
// is in place at once.
TEST_F(LoaderThreadTest, AReloadServesThePreviousCatalogueUntilItCompletes) {
  UseFullLists();
  TGameLib lib(true, Log());
  RunPass(lib);
  tmp.WriteFile("client/Map/Sub/0.map", "changed");
  tmp.WriteFile("client/Wav/Hit.wav", "changed too");
  ASSERT_TRUE(StartHeldPass(lib));
  EXPECT_EQ(ZlibInflate(lib.GetMapBuff("\\map\\sub\\0.map")), mapBytes);
  EXPECT_EQ(ZlibInflate(lib.GetWavBuff("\\wav\\hit.wav")), wavBytes);
  EXPECT_FALSE(lib.GetImageBuff("\\data\\items.jpk", 0).empty());
  Release();
  ASSERT_TRUE(WaitFor([this] { return passes == 1; }));
  EXPECT_EQ(ZlibInflate(lib.GetMapBuff("\\map\\sub\\0.map")), std::optional<std::string>("changed"));
  EXPECT_EQ(ZlibInflate(lib.GetWavBuff("\\wav\\hit.wav")), std::optional<std::string>("changed too"));
  DrainLog();
}

// The prompt exit: a pass held at its first entry stores nothing more once abandoned.
TEST_F(LoaderThreadTest, AnAbandonedPassStopsBeforeItsNextFileAndStoresNothing) {
  UseFullLists();
  TGameLib lib(true, Log());
  RunPass(lib);
  tmp.WriteFile("client/Map/Sub/0.map", "changed");
  ASSERT_TRUE(StartHeldPass(lib));
  DrainLog();
  lib.AbandonPasses();
  Release();
  lib.Terminate();
  std::this_thread::sleep_for(50ms);
  const auto log = DrainLog();
  EXPECT_FALSE(Contains(log, "准备加载 Wzl 资源 [1]"));
  EXPECT_FALSE(Contains(log, "[Exception] TGameLib::Execute Error "));
  EXPECT_EQ(ZlibInflate(lib.GetMapBuff("\\map\\sub\\0.map")), mapBytes);
  std::lock_guard lock(m);
  EXPECT_EQ(passes, 0);
}

// A library file renamed over keeps answering from the file the catalogue has open; one written
// in place answers nothing from the moment of the write (never bytes of a half-written file) and
// leaves the catalogue until the next pass. Each is told once, in its own words; the other
// libraries stay as they were.
TEST_F(LoaderThreadTest, ALibraryRenamedOverKeepsAnsweringAndOneWrittenInPlaceStops) {
  struct TCase {
    const char* Name;
    bool InPlace;
    std::string Line;
  };
  const std::vector<TCase> cases = {
      {"renamed over", false, "\\data\\hum.wzl 资源文件已被替换：新文件等待重新加载微端资源，在此之前仍按原文件回答"},
      {"written in place", true,
       "\\data\\hum.wzl 资源文件被原地改写：该资源停止回答，直到重新加载微端资源；安全的做法是写入新文件，再改名覆盖原文件"},
  };
  UseFullLists();
  const std::string path = client + "/Data/Hum.wzl";
  const std::string original = ReadFileBytes(path);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileAtomic(path, original);
    TGameLib lib(true, Log());
    RunPass(lib);
    DrainLog();
    lib.Resume();
    const std::string image = lib.GetImageBuff("\\data\\hum.wzl", 2);
    const std::string header = lib.GetHeaderBuff("\\data\\hum.wzl");
    const std::string other = lib.GetImageBuff("\\data\\items.jpk", 0);
    ASSERT_FALSE(image.empty());
    // Half of a file of the same name, as a copy cut short leaves it.
    const std::string half = PatternBytes(original.size() / 2, 5);
    if (c.InPlace) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << half;
      EXPECT_EQ(lib.GetImageBuff("\\data\\hum.wzl", 2), "") << "nothing read from the file being written";
    } else {
      WriteFileAtomic(path, half);
    }
    std::vector<std::string> log;
    for (int i = 0; i < 500 && !Contains(log, c.Line); ++i) {
      for (auto& l : DrainLog()) log.push_back(l);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(Contains(log, c.Line)) << (log.empty() ? "" : log.back());
    EXPECT_EQ(lib.GetImageBuff("\\data\\hum.wzl", 2), c.InPlace ? "" : image);
    EXPECT_EQ(lib.GetHeaderBuff("\\data\\hum.wzl"), c.InPlace ? "" : header);
    EXPECT_EQ(lib.GetLib("\\data\\hum.wzl") == nullptr, c.InPlace) << "out of the catalogue until the next pass";
    EXPECT_EQ(lib.GetImageBuff("\\data\\items.jpk", 0), other);

    // The same kind of change again is not told again.
    if (c.InPlace) AppendFileBytes(path, "more");
    else WriteFileAtomic(path, original);
    std::this_thread::sleep_for(1200ms);
    for (auto& l : DrainLog()) log.push_back(l);
    EXPECT_EQ(std::count(log.begin(), log.end(), c.Line), 1);
    EXPECT_EQ(log.size(), 1u) << "the other libraries did not change";
  }
}

// Attributes alone (the mode) leave a library as it is, and untold.
TEST_F(LoaderThreadTest, AChangedModeOfALibraryFileIsNoChange) {
  UseFullLists();
  TGameLib lib(true, Log());
  RunPass(lib);
  DrainLog();
  lib.Resume();
  std::filesystem::permissions(client + "/Data/Hum.wzl", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::remove);
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(DrainLog().empty());
  EXPECT_FALSE(lib.GetImageBuff("\\data\\hum.wzl", 2).empty());
}

TEST_F(LoaderThreadTest, DetachedCallbacksAreNotCalled) {
  TGameLib lib(true, Log());
  Attach(lib);
  lib.DetachCallbacks();
  lib.Resume();
  lib.SetLoadLib(lists);
  for (int i = 0; i < 1000 && lib.LoadLib(); ++i) std::this_thread::sleep_for(1ms);
  // The destructor waits for the pass under way.
}

// Readers never see a released entry: every payload is empty or exactly right while the loader
// reloads and the catalogue is cleared again and again.
TEST_F(LoaderThreadTest, ConcurrentReadersDuringReloadAndClear) {
  UseFullLists();
  TGameLib lib(true, Log());
  RunPass(lib);
  const std::string img = lib.GetImageBuff("\\data\\hum.wzl", 2);
  const std::string jpk = lib.GetImageBuff("\\data\\items.jpk", 0);
  const std::string hdr = lib.GetHeaderBuff("\\data\\items.jpk");
  const std::string map = lib.GetMapBuff("\\map\\sub\\0.map");
  const std::string wav = lib.GetWavBuff("\\wav\\hit.wav");
  lib.SetShowLabel(nullptr);
  lib.SetBackLoad(nullptr);
  lib.Resume();

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, served{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 32; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(t);
      while (!stop) {
        std::string got, want;
        switch (rng() % 5) {
          case 0: got = lib.GetImageBuff("\\data\\hum.wzl", 2), want = img; break;
          case 1: got = lib.GetImageBuff("\\data\\items.jpk", 0), want = jpk; break;
          case 2: got = lib.GetHeaderBuff("\\data\\items.jpk"), want = hdr; break;
          case 3: got = lib.GetMapBuff("\\map\\sub\\0.map"), want = map; break;
          default: got = lib.GetWavBuff("\\wav\\hit.wav"), want = wav; break;
        }
        if (!got.empty() && got != want) ++wrong;
        if (!got.empty()) ++served;
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    lib.SetLoadLib(lists);
    std::this_thread::sleep_for(5ms);
    lib.Clear();
  }
  lib.SetLoadLib(lists);
  std::this_thread::sleep_for(50ms);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(served, 0);
  DrainLog();
}

}  // namespace
