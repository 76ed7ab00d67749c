#include <utility>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "catalogue/uGameLib.h"
#include "formats/MD5.h"
#include "formats/WIL.h"
#include "formats/ZStream.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/TextFile.h"
#include "service/FrontEndCoding.h"
#include "service/RequestToken.h"
#include "service/ServiceState.h"
#include "service/uHttpServer.h"
#include "support/HttpClient.h"
#include "support/LibraryWriter.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

namespace {

const char kHtml[] = "text/html; charset=UTF-8";

// The service's settings for a test: the work log in `dir`, the port `port`.
TServiceSettings SettingsIn(const TempDir& dir, uint16_t port = 8800) {
  TServiceSettings settings;
  settings.WClientPass = "418K7_p2593";
  settings.Port = port;
  settings.WorkLogDir = dir.Path() + "/Logs";
  return settings;
}

// The traffic counters are the process's, read by the window: a test looks at what it added.
struct TTraffic {
  uint64_t Read = g_nDataRead, Send = g_nDataSend, Sec = g_nDataSec, Read404 = g_nDataRead404;
  TTraffic Added() const {
    TTraffic now;
    return {now.Read - Read, now.Send - Send, now.Sec - Sec, now.Read404 - Read404};
  }
};

// A small client installation in the catalogue, and a service object on an injected clock.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = FDir.Path() + "/client";
    ForceDirectories(client + "/Data");
    ForceDirectories(client + "/Map/Sub");
    ForceDirectories(client + "/Wav");
    TLibDesc wzl;
    wzl.Images = {UnpackedImage(3, 2, 5, 1), ImageAt(0), PackedImage(40, 30, 5000, 2)};
    WriteWzlLibrary(client + "/Data/Hum.wzl", WzlLibraryBytes(wzl));
    WriteJpk(3);
    WriteFileAtomic(client + "/Map/Sub/0.map", PatternBytes(7000, 9));
    WriteFileAtomic(client + "/Wav/Hit.wav", PatternBytes(3000, 10));
    lists.SearchDir = client;
    lists.Jpk = {{client + "/Data/Items.jpk", "pw"}};
    lists.Wzl = {client + "/Data/Hum.wzl"};
    lists.Maps = {client + "/Map/Sub/0.map"};
    lists.Wavs = {client + "/Wav/Hit.wav"};
    lib = std::make_shared<TGameLib>(true, logged.Sink());
    lib->LoadGameLib(lists);
    logged.Drain();
    server = std::make_unique<TNuvoHttpServer>(lib, SettingsIn(FDir), logged.Sink(), [this] { return tick.load(); });
    key = MD5String(SettingsIn(FDir).WClientPass);
  }
  void TearDown() override {
    server.reset();
    lib.reset();
  }

  void WriteJpk(int images) {
    TLibDesc jpk;
    for (int i = 0; i < images; ++i) jpk.Images.push_back(PackedImage(10, 10, 300 + i, 3 + i));
    WriteFileAtomic(client + "/Data/Items.jpk", JpkLibraryBytes(jpk, TJpkVersion::V2, "pw").Bytes);
  }

  std::string Token(const std::string& plain) const { return SimpleEnStringMsg(plain, key); }
  std::string Target(const std::string& plain, const std::string& type) const {
    return "/wclientdat/" + Token(plain) + "/" + type;
  }

  struct TAnswer {
    uint32_t Status;
    THttpServerRequest Ctxt;
  };
  TAnswer Ask(const std::string& url) {
    TAnswer a{0, {}};
    a.Ctxt.URL = url;
    a.Ctxt.Method = "GET";
    a.Status = server->Process(a.Ctxt);
    return a;
  }

  // The catalogue's answer for an image field: "Header" or an image number.
  std::string Entry(const std::string& libKey, const std::string& image) const {
    return image == "Header" ? lib->GetHeaderBuff(libKey) : lib->GetImageBuff(libKey, std::stoi(image));
  }

  // A service object on a free port, opened.
  uint16_t Serve() {
    const uint16_t port = FreeLoopbackPort();
    server = std::make_unique<TNuvoHttpServer>(lib, SettingsIn(FDir, port), logged.Sink(), [this] { return tick.load(); });
    EXPECT_NE(server->Open(), "");
    logged.Drain();
    return port;
  }

  TempDir FDir{false};
  TRecordedLog logged;  // the catalogue's and the service's lines
  TLoadLists lists;
  const TTraffic traffic;  // the counters when the test began
  std::string client;
  std::shared_ptr<TGameLib> lib;
  std::atomic<uint64_t> tick{1000000};
  std::unique_ptr<TNuvoHttpServer> server;
  std::array<uint8_t, 16> key{};
};

TEST_F(DispatchTest, RefusalsAnswerTheirPageWriteTheirLineAndCount) {
  struct Case {
    std::string target;
    int32_t code;
    std::string line;
  };
  const std::string nopipe = Target("nopipe", "1.html");
  const std::string nulFirst = Target(std::string("\0data|hum.wzl|1", 15), "1.html");
  const std::string noFile = Target("data||", "3.html");
  const std::vector<Case> cases = {
      {"", -1, "异常访问"},
      {"/other/TOKEN/3.html", -2, "错误格式：/other/TOKEN/3.html"},
      {"/wclientdat/TOKEN/3.htm", -2, "错误格式：/wclientdat/TOKEN/3.htm"},
      {"/wclientdat/TOKEN/3.HTML", -2, "错误格式：/wclientdat/TOKEN/3.HTML"},
      {"/wclientdat/TOKEN/Check-Indexes", -2, "错误格式：/wclientdat/TOKEN/Check-Indexes"},
      {"/wclientdat/check-indexes", -2, "错误格式：/wclientdat/check-indexes"},
      {"/wclientdat/TOKEN", -2, "错误格式：/wclientdat/TOKEN"},
      {"/wclientdatx/TOKEN/3.html", -2, "错误格式：/wclientdatx/TOKEN/3.html"},
      {"/wclientdat/TOKEN/-4.html", -3, "错误资源：/wclientdat/TOKEN/-4.html/-4"},
      {"/wclientdat/TOKEN/7.html", -3, "错误资源：/wclientdat/TOKEN/7.html/7"},
      {"/wclientdat/TOKEN/0.html", -3, "错误资源：/wclientdat/TOKEN/0.html/0"},
      {"/wclientdat/TOKEN/-1.html", -3, "错误资源：/wclientdat/TOKEN/-1.html/-1"},
      {"/wclientdat/TOKEN/abc.html", -3, "错误资源：/wclientdat/TOKEN/abc.html/0"},
      {"/wclientdat/TOKEN/3.html.bak", -3, "错误资源：/wclientdat/TOKEN/3.html.bak/0"},
      {nopipe, -4, "解密失败：" + nopipe + "/nopipe"},
      {nulFirst, -4, "解密失败：" + nulFirst + "/\\x00data|hum.wzl|1"},
      {noFile, -4, "解密失败：" + noFile + "/data||"},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    const uint64_t refused = traffic.Added().Read404;
    TAnswer a = Ask(c.target);
    EXPECT_EQ(a.Status, 404u) << c.target;
    EXPECT_EQ(ResponseBody(a.Ctxt), GetErrorMsg(c.code)) << c.target;
    EXPECT_EQ(a.Ctxt.OutContentType, kHtml);
    EXPECT_EQ(traffic.Added().Read404, refused + 1) << c.target;
    lines.push_back(c.line);
  }
  EXPECT_EQ(traffic.Added().Read, 0u);
  EXPECT_EQ(traffic.Added().Send, 0u);
  EXPECT_EQ(traffic.Added().Sec, 0u);
  EXPECT_EQ(WorkLogLines(server->WorkLogsFile()), lines);
}

TEST_F(DispatchTest, ResourceRequestsAnswerTheCatalogueBytesAndCountThem) {
  const std::string hum = "\\data\\hum.wzl", items = "\\data\\items.jpk";
  struct Case {
    std::string type, plain, body;
  };
  const std::vector<Case> cases = {
      {"1.html", "data|hum.wzl|0", lib->GetImageBuff(hum, 0)},
      {"2.html", "data|hum.wzl|2.bmp", lib->GetImageBuff(hum, 2)},
      {"1.html", "data|hum.wzl|sub\\2.bmp", lib->GetImageBuff(hum, 2)},
      {"1.html", "data|hum.wzl|c:2", lib->GetImageBuff(hum, 2)},
      {"1.html", "data|hum.wzl|1", lib->GetImageBuff(hum, 1)},
      {"1.html", "data|hum.wzl|header", lib->GetHeaderBuff(hum)},
      {"2.html", "data|items.jpk|Header", lib->GetHeaderBuff(items)},
      {"2.html", "data|items.jpk|0", lib->GetImageBuff(items, 0)},
      {"3.htmlx", "map\\sub|0.map", lib->GetMapBuff("\\map\\sub\\0.map")},
      {"4.html", "wav|hit.wav", lib->GetWavBuff("\\wav\\hit.wav")},
      {"5.html?x=1", "wav|hit.wav", lib->GetWavBuff("\\wav\\hit.wav")},
      {"0x3.html", "map\\sub|0.map", lib->GetMapBuff("\\map\\sub\\0.map")},
      // Nothing loaded under these keys: an empty answer, counted all the same.
      {"3.html", "wav|hit.wav", ""},
      {"1.html", "data|hum.wzl|3", ""},
      {"1.html", "Data|Hum.wzl|0", ""},
      {"1.html", "data|missing.wzl|0", ""},
  };
  for (size_t i = 0; i < 10; ++i) ASSERT_FALSE(cases[i].body.empty()) << cases[i].plain;
  uint64_t sent = 0;
  for (const Case& c : cases) {
    TAnswer a = Ask(Target(c.plain, c.type));
    EXPECT_EQ(a.Status, 200u) << c.plain;
    EXPECT_TRUE(ResponseBody(a.Ctxt) == c.body) << c.plain;
    EXPECT_EQ(a.Ctxt.OutContentType, kHtml);
    sent += c.body.size();
  }
  EXPECT_EQ(traffic.Added().Read, cases.size());
  EXPECT_EQ(traffic.Added().Send, sent);
  EXPECT_EQ(traffic.Added().Sec, sent);
  EXPECT_EQ(traffic.Added().Read404, 0u);
  EXPECT_FALSE(FileExists(server->WorkLogsFile())) << "answers touch no file";
}

// The event loop parses a request once; one it cannot answer from memory goes to a worker with
// the parsed request, so the worker's answer no longer depends on the target at all.
// The per-library lock that every entry read of a library takes.
struct TLibraryLock : TWMImages {
  static TMyLock& Of(TWMImages& lib) { return *(lib.*(&TLibraryLock::Lock)); }
};

TEST_F(DispatchTest, AWorkerFinishesTheRequestAsTheLoopParsedIt) {
  const std::string hum = "\\data\\hum.wzl";
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
    std::string logLine;  // a refusal's work-log line
  };
  const std::string nopipe = Target("nopipe", "1.html");
  const std::vector<Case> cases = {
      {Target("data|hum.wzl|2", "1.html"), 200, lib->GetImageBuff(hum, 2), ""},
      {Target("data|hum.wzl|header", "1.html"), 200, lib->GetHeaderBuff(hum), ""},
      {"/wclientdat/TOKEN/7.html", 404, GetErrorMsg(-3), "错误资源：/wclientdat/TOKEN/7.html/7"},
      {nopipe, 404, GetErrorMsg(-4), "解密失败：" + nopipe + "/nopipe"},
  };
  std::vector<std::string> lines;
  const auto counted = [this] { return traffic.Added().Read + traffic.Added().Read404; };
  uint64_t answered = 0;  // by the workers of the cases before
  for (const Case& c : cases) {
    THttpServerRequest ctxt;
    ctxt.URL = c.target;
    {
      // Another reader holds the library, so the loop hands even an image the page cache holds
      // to a worker.
      std::unique_lock<TMyLock> busy(TLibraryLock::Of(*lib->GetLib(hum)));
      ASSERT_EQ(server->ProcessInMemory(ctxt), kHttpNeedsWorker) << c.target;
    }
    ASSERT_TRUE(ctxt.WorkerAnswer) << c.target;
    EXPECT_EQ(counted(), answered) << "counted once, by the worker";
    ctxt.URL = Target("data|hum.wzl|0", "1.html");  // parsing this again would answer image 0
    EXPECT_EQ(ctxt.WorkerAnswer(ctxt), c.status) << c.target;
    EXPECT_TRUE(ResponseBody(ctxt) == c.body) << c.target;
    EXPECT_EQ(ctxt.OutContentType, kHtml);
    EXPECT_EQ(counted(), ++answered) << c.target;
    if (!c.logLine.empty()) lines.push_back(c.logLine);
  }
  EXPECT_EQ(WorkLogLines(server->WorkLogsFile()), lines);
  // The body the worker read is kept: the loop answers the same request itself now.
  THttpServerRequest again;
  again.URL = cases[0].target;
  EXPECT_EQ(server->ProcessInMemory(again), 200u);
  EXPECT_TRUE(ResponseBody(again) == cases[0].body);
  EXPECT_FALSE(again.WorkerAnswer);
}

// What a client must receive for a body: the bytes as they are, or raw deflate of them (coded at
// level 1, or a map's or wav's zlib stream in stored blocks) when the client lists deflate and the
// body has at least 1024 bytes.
void ExpectWireBody(const THttpReply& r, const std::string& fresh, bool coded, const std::string& what) {
  if (coded && fresh.size() >= 1024) {
    EXPECT_EQ(r.Header("Content-Encoding"), "deflate") << what;
    EXPECT_TRUE(InflateRaw(r.Body) == fresh) << what;
    EXPECT_TRUE(r.Body == RawDeflate(fresh, 1) || r.Body.size() <= fresh.size() + StoredBlockHeaders(fresh.size()).size())
        << what;
  } else {
    EXPECT_FALSE(r.Has("Content-Encoding")) << what;
    EXPECT_TRUE(r.Body == fresh) << what << " sizes " << r.Body.size() << " " << fresh.size();
  }
}

const std::vector<std::pair<std::string, std::string>> kAcceptsDeflate = {{"Accept-Encoding", "gzip, deflate"}};

TEST_F(DispatchTest, KeptAndCodedBodiesEqualFreshlyMadeOnesForEveryRequestForm) {
  // Larger entries, so that the coding applies to images and headers too.
  TLibDesc wzl;
  wzl.Images = {UnpackedImage(64, 40, 8, 1), ImageAt(0), PackedImage(40, 30, 5000, 2), UnpackedImage(3, 2, 5, 4)};
  WriteWzlLibrary(client + "/Data/Hum.wzl", WzlLibraryBytes(wzl));
  WriteFileAtomic(client + "/Map/Sub/0.map", std::string(20000, 'm'));
  lib->Clear();
  lib->LoadGameLib(lists);
  const uint16_t port = Serve();
  const std::string hum = "\\data\\hum.wzl", items = "\\data\\items.jpk";
  struct Case {
    std::string target, fresh;
    unsigned status = 200;
  };
  const std::vector<Case> cases = {
      {Target("data|hum.wzl|0", "1.html"), Entry(hum, "0")},
      {Target("data|hum.wzl|1", "1.html"), Entry(hum, "1")},
      {Target("data|hum.wzl|x\\2.bmp", "2.html"), Entry(hum, "2")},
      {Target("data|hum.wzl|3", "1.html"), Entry(hum, "3")},
      {Target("data|hum.wzl|4", "1.html"), ""},
      {Target("data|hum.wzl|HEADER", "1.html"), Entry(hum, "Header")},
      {Target("data|items.jpk|Header", "2.html"), Entry(items, "Header")},
      {Target("data|items.jpk|2", "2.html"), Entry(items, "2")},
      {Target("data|gone.wzl|0", "1.html"), ""},
      {Target("map\\sub|0.map", "3.html"), lib->GetMapBuff("\\map\\sub\\0.map")},
      {Target("wav|hit.wav", "4.html"), lib->GetWavBuff("\\wav\\hit.wav")},
      {"/wclientdat/T/9.html", GetErrorMsg(-3), 404},
  };
  int codedBodies = 0;
  for (int round = 0; round < 2; ++round) {  // made, then kept
    for (bool coded : {false, true}) {
      for (const Case& c : cases) {
        THttpReply r = HttpGet(port, c.target, coded ? kAcceptsDeflate : decltype(kAcceptsDeflate){});
        EXPECT_EQ(r.Status, c.status) << c.target;
        ExpectWireBody(r, c.fresh, coded, c.target + (coded ? " coded" : " plain"));
        codedBodies += r.Has("Content-Encoding");
      }
      // The index table, under a new token each time (the throttle).
      const std::string token = "/wclientdat/T" + std::to_string(round) + (coded ? "c" : "p") + "/check-indexes";
      THttpReply r = HttpGet(port, token, coded ? kAcceptsDeflate : decltype(kAcceptsDeflate){});
      ExpectWireBody(r, lib->GetIndexes(), coded, token);
    }
  }
  EXPECT_EQ(codedBodies, 2 * 3) << "two images and the wav of this fixture are coded";
}

TEST_F(DispatchTest, AReloadOrUnloadNeverServesABodyFromThePassBefore) {
  const uint16_t port = Serve();
  const std::vector<std::pair<std::string, std::string>> asks = {
      {Target("data|hum.wzl|2", "1.html"), "2"},
      {Target("data|hum.wzl|Header", "1.html"), "Header"},
      {Target("data|items.jpk|0", "2.html"), "0"},
      {Target("data|items.jpk|Header", "2.html"), "Header"},
  };
  auto keyOf = [](const std::string& target) {
    return target.find("2.html") != std::string::npos ? "\\data\\items.jpk" : "\\data\\hum.wzl";
  };
  std::vector<std::string> before;
  for (const auto& [target, image] : asks) {
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(HttpGet(port, target).Body == Entry(keyOf(target), image));
    before.push_back(HttpGet(port, target, kAcceptsDeflate).Body);
  }
  // Other contents under the same names, loaded by a new pass.
  TLibDesc wzl;
  wzl.Images = {PackedImage(9, 9, 1500, 7), PackedImage(8, 8, 2500, 8), PackedImage(7, 7, 3500, 9)};
  WriteWzlLibrary(client + "/Data/Hum.wzl", WzlLibraryBytes(wzl));
  TLibDesc jpk;
  for (int i = 0; i < 4; ++i) jpk.Images.push_back(PackedImage(12, 12, 1200 + i, 20 + i));
  WriteFileAtomic(client + "/Data/Items.jpk", JpkLibraryBytes(jpk, TJpkVersion::V2, "pw").Bytes);
  lib->Clear();
  lib->LoadGameLib(lists);
  for (size_t i = 0; i < asks.size(); ++i) {
    const auto& [target, image] = asks[i];
    const std::string fresh = Entry(keyOf(target), image);
    ASSERT_FALSE(fresh.empty()) << target;
    EXPECT_TRUE(HttpGet(port, target).Body == fresh) << target;
    const THttpReply coded = HttpGet(port, target, kAcceptsDeflate);
    ExpectWireBody(coded, fresh, true, target);
    EXPECT_NE(coded.Body, before[i]) << target;
  }
  lib->Clear();  // unload
  for (const auto& [target, image] : asks) {
    EXPECT_EQ(HttpGet(port, target).Body, "") << target;
    EXPECT_EQ(HttpGet(port, target, kAcceptsDeflate).Body, "") << target;
  }
}

// A map that does not compress (a zlib stream never does) is held once: its deflate-coded
// answer is the stored bytes in stored blocks, which inflate to exactly the plain answer.
TEST_F(DispatchTest, AMapsDeflateAnswerIsItsStoredBytesInStoredBlocks) {
  std::string noise(300000, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  WriteFileAtomic(client + "/Map/Sub/0.map", noise);
  lib->LoadGameLib(lists);
  const uint16_t port = Serve();
  const std::string target = Target("map\\sub|0.map", "3.html"), stored = lib->GetMapBuff("\\map\\sub\\0.map");
  ASSERT_GT(stored.size(), 4 * kStoredBlockMax);
  const THttpReply plain = HttpGet(port, target), coded = HttpGet(port, target, kAcceptsDeflate);
  EXPECT_TRUE(plain.Body == stored);
  EXPECT_EQ(coded.Header("Content-Encoding"), "deflate");
  EXPECT_EQ(coded.Body.size(), stored.size() + StoredBlockHeaders(stored.size()).size());
  EXPECT_TRUE(InflateRaw(coded.Body) == stored);
}

// Nothing of a catalogue is held once the next one is in place or the catalogue is unloaded: the
// kept map and wav bodies go at the swap, before any further request.
TEST_F(DispatchTest, AReplacedCatalogueLetsGoOfItsMapsAndWavsAtTheSwap) {
  const std::vector<std::string> targets = {Target("map\\sub|0.map", "3.html"), Target("wav|hit.wav", "4.html")};
  for (const bool unload : {false, true}) {
    std::vector<std::weak_ptr<const TNuvoBuffer>> held = {lib->GetMap("\\map\\sub\\0.map"),
                                                           lib->GetWav("\\wav\\hit.wav")};
    for (const std::string& target : targets) ASSERT_TRUE(Ask(target).Ctxt.OutBody) << target;
    for (const auto& h : held) ASSERT_FALSE(h.expired()) << "kept for the next request";
    if (unload) lib->Clear();
    else lib->LoadGameLib(lists);
    for (const auto& h : held) EXPECT_TRUE(h.expired()) << (unload ? "unload" : "reload");
    if (unload) lib->LoadGameLib(lists);
  }
}

TEST_F(DispatchTest, AMapOrWavBodyIsMadeOncePerCatalogueStateAndNeverOutlivesIt) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {Target("map\\sub|0.map", "3.html"), client + "/Map/Sub/0.map"},
      {Target("wav|hit.wav", "4.html"), client + "/Wav/Hit.wav"},
  };
  std::vector<THttpBodyRef> before;
  for (const auto& [target, path] : files) {
    const TAnswer first = Ask(target), second = Ask(target);
    ASSERT_TRUE(first.Ctxt.OutBody) << target;
    // One body, so its tag is made once and not per request.
    EXPECT_EQ(first.Ctxt.OutBody, second.Ctxt.OutBody) << target;
    before.push_back(first.Ctxt.OutBody);
    WriteFileAtomic(path, PatternBytes(5000, 77));
  }
  lib->Clear();
  lib->LoadGameLib(lists);
  for (size_t i = 0; i < files.size(); ++i) {
    const TAnswer after = Ask(files[i].first);
    ASSERT_TRUE(after.Ctxt.OutBody);
    EXPECT_NE(after.Ctxt.OutBody->Plain(), before[i]->Plain()) << files[i].first;
    EXPECT_NE(after.Ctxt.OutBody->Tag(EntityTag), before[i]->Tag(EntityTag)) << files[i].first;
  }
  lib->Clear();  // unload
  for (const auto& [target, path] : files) EXPECT_FALSE(Ask(target).Ctxt.OutBody) << target;
}

// A WZL header block is its index file as it is on disk: an index renamed over drops the library's
// kept bodies, and only its own, and is told once.
TEST_F(DispatchTest, AChangedIndexFileDropsItsLibrarysKeptBodiesOnly) {
  const std::string header = Target("data|hum.wzl|Header", "1.html");
  const std::string other = Target("data|items.jpk|0", "2.html");
  const THttpBodyRef keptHeader = Ask(header).Ctxt.OutBody;
  const THttpBodyRef keptOther = Ask(other).Ctxt.OutBody;
  ASSERT_TRUE(keptHeader && keptOther);
  ASSERT_EQ(Ask(header).Ctxt.OutBody, keptHeader) << "kept";
  lib->Resume();  // its thread looks for changed files
  const std::string index = client + "/Data/Hum.wzx";
  WriteFileAtomic(index, ReadFileBytes(index) + "more");
  const std::string fresh = lib->GetHeaderBuff("\\data\\hum.wzl");
  ASSERT_NE(fresh, keptHeader->Plain());
  THttpBodyRef now;
  for (int i = 0; i < 1000 && (now = Ask(header).Ctxt.OutBody)->Plain() != fresh; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(now->Plain(), fresh);
  EXPECT_EQ(Ask(other).Ctxt.OutBody, keptOther) << "another library's body stays kept";
  WriteFileAtomic(index, ReadFileBytes(index) + "more");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const std::vector<std::string> log = logged.Drain();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "\\data\\hum.wzl 资源文件已被替换：新文件等待重新加载微端资源，在此之前仍按原文件回答"),
            1);
}

TEST_F(DispatchTest, AStalledLibraryReadDelaysNoRequestOnAnotherConnection) {
  const uint16_t port = Serve();
  const std::string items = "\\data\\items.jpk";
  const std::string entry = Entry(items, "1");
  // Clients connected before the stall, so that they share event loops and workers with it.
  std::vector<THttpConnection> others;
  for (int i = 0; i < 64; ++i) {
    others.emplace_back(port);
    EXPECT_EQ(others.back().Get("/wclientdat/T" + std::to_string(i) + "/check-indexes").Status, 200u);
  }
  // A read of this library that does not come back: its lock stays taken.
  std::unique_lock<TMyLock> stall(TLibraryLock::Of(*lib->GetLib(items)));
  auto stalled = std::async(std::launch::async, [&] { return HttpGet(port, Target("data|items.jpk|1", "2.html")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // for it to reach a worker and wait there

  // In memory (map, wav, index table), read from another library, and refused: all answered, on
  // every connection.
  const std::string map = lib->GetMapBuff("\\map\\sub\\0.map"), wav = lib->GetWavBuff("\\wav\\hit.wav");
  const std::string hum2 = Entry("\\data\\hum.wzl", "2"), header = Entry(items, "Header");
  for (auto& c : others) {
    EXPECT_TRUE(c.Get(Target("map\\sub|0.map", "3.html")).Body == map);
    EXPECT_TRUE(c.Get(Target("wav|hit.wav", "4.html")).Body == wav);
    EXPECT_TRUE(c.Get(Target("data|hum.wzl|2", "1.html")).Body == hum2);
    EXPECT_TRUE(c.Get(Target("data|items.jpk|Header", "2.html")).Body == header);
    EXPECT_EQ(c.Get("/wclientdat/T/7.html").Status, 404u);
  }
  EXPECT_EQ(stalled.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the read still waits";

  stall.unlock();
  const THttpReply r = stalled.get();
  EXPECT_EQ(r.Status, 200u);
  EXPECT_TRUE(r.Body == entry);
}

TEST_F(DispatchTest, MissesAnsweredOnTheLoopAreTheBytesAWorkerReads) {
  // Two service objects that keep nothing yet: every library answer is a read of the file, which
  // was just written, so the page cache holds it and the loop may read it without waiting.
  TNuvoHttpServer onLoop(lib, SettingsIn(FDir), logged.Sink(), [this] { return tick.load(); });
  TNuvoHttpServer onWorker(lib, SettingsIn(FDir), logged.Sink(), [this] { return tick.load(); });
  struct Case {
    std::string target;
    bool image;  // a read the loop does itself
  };
  const std::vector<Case> cases = {
      {Target("data|hum.wzl|0", "1.html"), true},        // full entry
      {Target("data|hum.wzl|1", "1.html"), true},        // absent entry
      {Target("data|hum.wzl|x\\2.bmp", "2.html"), true},  // packed, image field with folder and extension
      {Target("data|hum.wzl|3", "1.html"), true},        // beyond the count
      {Target("data|hum.wzl|-1", "1.html"), true},
      {Target("data|items.jpk|0", "2.html"), true},
      {Target("data|items.jpk|2", "2.html"), true},
      {Target("data|hum.wzl|Header", "1.html"), false},  // headers stay with the workers
      {Target("data|items.jpk|header", "2.html"), false},
      {Target("data|gone.wzl|0", "1.html"), true},
      {Target("map\\sub|0.map", "3.html"), true},
      {Target("wav|hit.wav", "4.html"), true},
      {Target("data|hum.wzl", "1.html"), true},          // no image field
  };
  for (const Case& c : cases) {
    THttpServerRequest loop, worker;
    loop.URL = worker.URL = c.target;
    const uint32_t status = onLoop.ProcessInMemory(loop);
    const uint32_t expected = onWorker.Process(worker);
    if (!c.image) {
      EXPECT_EQ(status, kHttpNeedsWorker) << c.target;
      continue;
    }
    ASSERT_NE(status, kHttpNeedsWorker) << c.target;
    EXPECT_EQ(status, expected) << c.target;
    EXPECT_TRUE(ResponseBody(loop) == ResponseBody(worker)) << c.target;
    EXPECT_EQ(loop.OutContentType, worker.OutContentType) << c.target;
  }
  // A library another reader holds is never waited for on the loop: the worker reads it.
  std::unique_lock<TMyLock> busy(TLibraryLock::Of(*lib->GetLib("\\data\\items.jpk")));
  THttpServerRequest held;
  held.URL = Target("data|items.jpk|1", "2.html");
  EXPECT_EQ(onLoop.ProcessInMemory(held), kHttpNeedsWorker);
}

TEST_F(DispatchTest, PathSegmentsAreFoundPastRepeatedSlashesAndInAnyPrefixCase) {
  const std::string token = Token("map\\sub|0.map");
  const std::string map = lib->GetMapBuff("\\map\\sub\\0.map");
  for (const std::string& target : {"//wclientdat//" + token + "//3.html", "/WClientDat/" + token + "/3.html/extra"}) {
    TAnswer a = Ask(target);
    EXPECT_EQ(a.Status, 200u) << target;
    EXPECT_TRUE(ResponseBody(a.Ctxt) == map) << target;
  }
}

TEST_F(DispatchTest, ImageRequestWithoutImageFieldSetsNothingButCounts) {
  for (const char* plain : {"data|hum.wzl", "data|hum.wzl|", "|hum.wzl|0"}) {
    TAnswer a = Ask(Target(plain, "1.html"));
    EXPECT_EQ(a.Status, 400u) << plain;
    EXPECT_EQ(ResponseBody(a.Ctxt), "") << plain;
    EXPECT_EQ(a.Ctxt.OutContentType, "") << plain;
  }
  EXPECT_EQ(traffic.Added().Read, 3u);
  EXPECT_EQ(traffic.Added().Send, 0u);
  EXPECT_EQ(traffic.Added().Read404, 0u);
}

TEST_F(DispatchTest, IndexTableIsServedOncePer300000MsForEachToken) {
  const std::string table = lib->GetIndexes();
  auto ask = [&](const std::string& target, uint64_t at) {
    tick = at;
    return Ask(target);
  };
  const uint64_t t0 = tick;
  TAnswer first = ask("/wclientdat/A/check-indexes", t0);
  EXPECT_EQ(first.Status, 200u);
  EXPECT_EQ(ResponseBody(first.Ctxt), table);
  EXPECT_EQ(first.Ctxt.OutContentType, kHtml);

  TAnswer again = ask("/wclientdat/A/check-indexes", t0 + 299999);
  EXPECT_EQ(again.Status, 404u);
  EXPECT_EQ(again.Ctxt.OutContent, GetErrorMsg(-99));
  EXPECT_EQ(again.Ctxt.OutContentType, kHtml);
  // Another token, and the prefix in another case, are throttled on their own.
  EXPECT_EQ(ask("/WClientDat/B/check-indexes", t0 + 299999).Status, 200u);
  // The wait runs from the last answer, not from the refusals.
  EXPECT_EQ(ask("/wclientdat/A/check-indexes", t0 + 300000).Status, 200u);
  EXPECT_EQ(ask("/wclientdat/A/check-indexes", t0 + 300001).Status, 404u);
  EXPECT_EQ(ask("//wclientdat//B//check-indexes//x", t0 + 300001).Status, 404u);
  EXPECT_EQ(ask("/wclientdat/A/check-indexes", t0 + 600000).Status, 200u);

  const TTraffic added = traffic.Added();
  EXPECT_EQ(added.Read + added.Read404 + added.Send, 0u) << "index-table requests count nothing";
  EXPECT_FALSE(FileExists(server->WorkLogsFile())) << "and log nothing";
}

TEST_F(DispatchTest, IndexTableIsTheOneTakenWhenTheServiceWasCreated) {
  const std::string table = lib->GetIndexes();
  WriteJpk(5);  // another index, so another hash for the row
  lib->Clear();
  lib->LoadGameLib(lists);
  ASSERT_NE(lib->GetIndexes(), table);
  TAnswer a = Ask("/wclientdat/A/check-indexes");
  EXPECT_EQ(a.Status, 200u);
  EXPECT_EQ(ResponseBody(a.Ctxt), table);
  EXPECT_EQ(ZlibInflate(std::string(ResponseBody(a.Ctxt))).value().substr(0, 16), "\\data\\items.jpk|");
}

TEST_F(DispatchTest, ThrottleMapStaysBoundedUnderAFloodAndAnswersAsWithoutSweeping) {
  // The reference: every token ever seen, never forgotten.
  std::unordered_map<std::string, int64_t> model;
  const int64_t t0 = static_cast<int64_t>(tick.load());
  const int kTokens = 30000, kStep = 100;  // 3000 tokens fresh at any time
  size_t largest = 0;
  int mismatches = 0;
  for (int i = 0; i < kTokens; ++i) {
    const int64_t now = t0 + int64_t{i} * kStep;
    // Mostly new tokens; every third request repeats one seen up to 400000 ms before.
    const int j = (i % 3 == 2) ? i - (i * 7919) % 4000 : i;
    const std::string token = "t" + std::to_string(j < 0 ? i : j);
    auto it = model.find(token);
    const bool throttled = it != model.end() && now - it->second < TNuvoHttpServer::kCheckIndexesInterval;
    if (!throttled) model[token] = now;
    tick = static_cast<uint64_t>(now);
    if (Ask("/wclientdat/" + token + "/check-indexes").Status != (throttled ? 404u : 200u)) ++mismatches;
    largest = std::max(largest, server->CheckIndexesCount());
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(model.size(), 20000u);
  EXPECT_LT(largest, 12000u) << "bounded by the tokens of the last 300000 ms, not by all tokens";
}

TEST_F(DispatchTest, AFloodOfDistinctTokensOverTheWireLeavesTheThrottleBounded) {
  THttpConnection conn(Serve());
  const std::string table = lib->GetIndexes();
  // Long random tokens as a flood sends them: each answered with the table, none stored.
  for (int i = 0; i < 2000; ++i) {
    THttpReply r = conn.Get("/wclientdat/" + std::string(8000, 'f') + std::to_string(i) + "/check-indexes");
    ASSERT_EQ(r.Status, 200u) << i;
    if (i == 0) EXPECT_EQ(r.Body, table);
  }
  EXPECT_EQ(server->CheckIndexesCount(), 0u);
  // Tokens of a client's length: the cap holds, the newest kept.
  const size_t cap = TCheckIndexesThrottle::kMaxEntries;
  auto token = [](size_t i) { return std::string(1000, 'a') + std::to_string(i); };
  for (size_t i = 0; i < cap + 1000; ++i) ASSERT_EQ(conn.Get("/wclientdat/" + token(i) + "/check-indexes").Status, 200u);
  EXPECT_EQ(server->CheckIndexesCount(), cap);
  EXPECT_EQ(conn.Get("/wclientdat/" + token(cap + 999) + "/check-indexes").Status, 404u);
  EXPECT_EQ(conn.Get("/wclientdat/" + token(0) + "/check-indexes").Status, 200u) << "the oldest made room";
  // Time passing empties it with no further index-table request.
  tick += TNuvoHttpServer::kCheckIndexesInterval;
  EXPECT_EQ(conn.Get(Target("data|hum.wzl|0", "1.html")).Status, 200u);
  EXPECT_EQ(server->CheckIndexesCount(), 0u);
}

TEST_F(DispatchTest, ControlBytesOfRequestTextAreEscapedSoOneRefusalIsOneLine) {
  const std::string forged = "/x\r\n2024/7/2 13:45:12 forged\t/3.html";
  const std::string decoded = "\xB0\n\x7F" + AnsiFromUtf8("中") + "\x1F";
  const std::string target = Target(decoded, "1.html");
  EXPECT_EQ(Ask(forged).Status, 404u);
  EXPECT_EQ(Ask(target).Status, 404u);
  EXPECT_EQ(WorkLogLines(server->WorkLogsFile()),
            (std::vector<std::string>{"错误格式：/x\\x0D\\x0A2024/7/2 13:45:12 forged\\x09/3.html",
                                      // The lead byte without its second byte is "?", as any
                                      // invalid byte; it does not swallow the escape.
                                      "解密失败：" + target + "/?\\x0A\\x7F中\\x1F"}));
  EXPECT_EQ(EscapeControlBytes(std::string("a\0\x7f\x80 ~", 6)), "a\\x00\\x7F\x80 ~");
}

TEST_F(DispatchTest, AWorkLogThatCannotBeWrittenStillRefusesCountsAndTellsTheOperatorOnceAMinute) {
  const std::string logs = FDir.PathOf("Logs");
  auto breakLogs = [&] {
    std::filesystem::remove_all(logs);
    WriteFileAtomic(logs, "not a directory");  // stands for a full disk, whoever runs the test
  };
  auto mendLogs = [&] {
    std::filesystem::remove(logs);
    ForceDirectories(logs);
  };
  auto refusedAt = [&](uint64_t at) {
    tick = at;
    TAnswer a = Ask("/other/x");
    EXPECT_EQ(a.Status, 404u);
    EXPECT_EQ(ResponseBody(a.Ctxt), GetErrorMsg(-2));
    EXPECT_EQ(a.Ctxt.OutContentType, kHtml);
    return logged.Drain().size();
  };
  const uint64_t t0 = tick;
  breakLogs();
  tick = t0;
  TAnswer first = Ask("/other/x");
  EXPECT_EQ(first.Status, 404u);
  EXPECT_EQ(ResponseBody(first.Ctxt), GetErrorMsg(-2));
  const std::vector<std::string> told = logged.Drain();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("工作日志写入失败"), std::string::npos) << told[0];
  EXPECT_EQ(refusedAt(t0 + 59999), 0u) << "once a minute while it fails";
  EXPECT_EQ(refusedAt(t0 + 60000), 1u);
  EXPECT_EQ(server->Metrics()->Read().WorkLogFailures, 3u);
  EXPECT_EQ(traffic.Added().Read404, 3u) << "the refusals count as refusals";
  EXPECT_EQ(server->Metrics()->Read().Requests[0][static_cast<size_t>(TRequestOutcome::Refused2)], 3u);

  mendLogs();
  EXPECT_EQ(refusedAt(t0 + 61000), 0u);
  EXPECT_EQ(WorkLogLines(server->WorkLogsFile()), std::vector<std::string>{"错误格式：/other/x"});
  breakLogs();
  EXPECT_EQ(refusedAt(t0 + 62000), 1u) << "a new failure after writes worked is told at once";
  EXPECT_EQ(server->Metrics()->Read().WorkLogFailures, 4u);
}

// ---- Creating, opening and releasing the service object ----

class ServiceObjectTest : public ::testing::Test {
 protected:
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/wclientdat/"; }
  std::string StartLine() const { return "微端服务器启动完毕！[" + std::to_string(port) + "]"; }
  TServiceSettings Settings() const { return SettingsIn(FDir, port); }
  // Opens `server` expecting a failed start; returns its one log line.
  std::string FailedStartLine(TNuvoHttpServer& server) {
    EXPECT_EQ(server.Open(), "");
    EXPECT_FALSE(g_boStart);
    std::vector<std::string> log = logged.Drain();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? std::string() : log[0];
  }

  TempDir FDir{false};
  TRecordedLog logged;
  uint16_t port = FreeLoopbackPort();
};

TEST_F(ServiceObjectTest, CreationMakesLogsAndNamesTheWorkLogAfterItsTime) {
  g_boStart = true;
  const std::time_t before = std::time(nullptr);
  TNuvoHttpServer server(nullptr, Settings(), logged.Sink());
  const std::time_t after = std::time(nullptr);
  EXPECT_FALSE(g_boStart);
  const std::string logs = FDir.PathOf("Logs");
  EXPECT_TRUE(DirectoryExists(logs));
  EXPECT_TRUE(server.WorkLogsFile() == logs + "/" + DateTimeStamp(before) + ".log" ||
              server.WorkLogsFile() == logs + "/" + DateTimeStamp(after) + ".log")
      << server.WorkLogsFile();
  // With no catalogue the table is the stream of an empty text.
  THttpServerRequest c;
  c.URL = "/wclientdat/t/check-indexes";
  EXPECT_EQ(server.Process(c), 200u);
  EXPECT_EQ(ZlibInflate(std::string(ResponseBody(c))), std::optional<std::string>(""));
}

TEST_F(ServiceObjectTest, OpenServesTheAddressAndASecondOpenChangesNothing) {
  {
    TNuvoHttpServer server(nullptr, Settings(), logged.Sink());
    EXPECT_EQ(server.Open(), Url());
    EXPECT_TRUE(g_boStart);
    EXPECT_EQ(logged.Drain(), std::vector<std::string>{StartLine()});
    EXPECT_EQ(HttpGet(port, "/wclientdat/t/check-indexes").Status, 200u);

    EXPECT_EQ(server.Open(), Url()) << "one registration";
    EXPECT_TRUE(g_boStart);
    EXPECT_EQ(logged.Drain(), std::vector<std::string>{StartLine()});
    EXPECT_EQ(HttpGet(port, "/wclientdat/t/check-indexes").Status, 404u) << "same object, same throttle";
  }
  EXPECT_FALSE(g_boStart);
  EXPECT_THROW(HttpGet(port, "/wclientdat/t/check-indexes"), std::exception) << "port released";
}

TEST_F(ServiceObjectTest, PortZeroIsAFailedStartWithNoListener) {
  port = 0;
  TNuvoHttpServer server(nullptr, Settings(), logged.Sink());
  const std::string line = FailedStartLine(server);
  EXPECT_EQ(line.rfind("微端服务器启动异常！[port 0: ", 0), 0u) << line;
  EXPECT_EQ(server.BoundPort(), 0) << "nothing listens";
}

TEST_F(ServiceObjectTest, APortThatCannotBeBoundIsAFailedStartThatALaterOpenRetries) {
  namespace net = boost::asio;
  net::io_context io;
  auto holder = std::make_unique<net::ip::tcp::acceptor>(
      io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  TNuvoHttpServer server(nullptr, Settings(), logged.Sink());
  const std::string line = FailedStartLine(server);
  EXPECT_EQ(line.rfind("微端服务器启动异常！[", 0), 0u) << line;
  EXPECT_NE(line.find(std::to_string(port)), std::string::npos) << line;
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), ']');

  holder.reset();
  EXPECT_EQ(server.Open(), Url());
  EXPECT_TRUE(g_boStart);
  EXPECT_EQ(logged.Drain(), std::vector<std::string>{StartLine()});
  EXPECT_EQ(HttpGet(port, "/wclientdat/t/check-indexes").Status, 200u);
}

}  // namespace
