// The headless program end to end: started on demo data in a temporary folder, asked over HTTP
// like game clients ask, driven by signals like a service manager drives it.
#include <utility>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/ProgramSettings.h"
#include "catalogue/uGameLib.h"
#include "client/WClientProbe.h"
#include "formats/MD5.h"
#include "platform/AsciiText.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"
#include "service/uHttpServer.h"
#include "settings/TarnShare.h"
#include "support/ChildProcess.h"
#include "support/DaemonInstance.h"
#include "support/DemoData.h"
#include "support/HttpClient.h"
#include "support/LibraryWriter.h"
#include "support/LogLines.h"
#include "support/SharedStateTest.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const auto kStartTimeout = 60s;  // loading the demo under a sanitizer on a busy machine

bool Contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// The demo installation served by the daemon on a free port.
class DaemonTest : public ::testing::Test {
 protected:
  // ExpectedCatalogue fills the process-wide lists and search folder; resetting before and after
  // keeps each test from seeing another's lists.
  void SetUp() override {
    ResetSharedState();
    demo = WriteDemoData(dir.Path(), 0);
  }
  void TearDown() override {
    ExpectCleanStop(daemon.get());
    ResetSharedState();
  }

  // Writes the port into the installation's settings for tests that launch the program themselves;
  // StartDaemon takes the port from StartDaemonIn instead.
  void SetPort(uint16_t p) {
    port = p;
    WriteConfigPort(dir.Path(), p);
  }

  void StartDaemon() {
    TDaemonInstance d = StartDaemonIn(dir.Path(), kStartTimeout);
    port = d.Port;
    daemon = std::move(d.Process);
    // The client connection is made only once the port is known, with the request prefix as its
    // base.
    conn = std::make_unique<TWClientConnection>(Url());
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/wclientdat/"; }
  // Splits a catalogue key such as "\data\hum.wzl" into folder and file, then builds the target
  // whose token is made with the demo's password; `image` stays empty for maps and wavs.
  std::string Target(int nType, const std::string& key, const std::string& image = "") const {
    std::string sDir, sLib;
    EXPECT_TRUE(SplitCatalogueKey(key, sDir, sLib)) << key;
    return WClientTarget(demo.WClientPass, nType, sDir, sLib, image);
  }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    // Counts every printed line holding `part`, so repeated lines count each time.
    for (const std::string& l : daemon->Lines()) n += Contains(l, part) ? 1 : 0;
    return n;
  }
  // Waits until `part` has been printed `n` times.
  bool WaitCount(const std::string& part, size_t n, std::chrono::milliseconds timeout = kStartTimeout) {
    // Polls every 10 ms and returns false at the deadline instead of failing, leaving the ASSERT
    // to the caller.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Count(part) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // The work-log files, oldest first, each as its lines without the time stamp.
  std::vector<std::vector<std::string>> WorkLogs() const {
    std::vector<std::string> names = ListFiles(dir.PathOf("Logs"));
    // Work-log names carry their start time to the second, so sorting by name puts them oldest
    // first.
    std::sort(names.begin(), names.end());
    std::vector<std::vector<std::string>> logs;
    for (const std::string& name : names) logs.push_back(WorkLogLines(dir.PathOf("Logs/" + name)));
    return logs;
  }
  // The catalogue as this process loads the demo: the bytes every answer must carry.
  std::shared_ptr<TGameLib> ExpectedCatalogue() {
    // Fills the lists the way the program reads its settings: WZL libraries by path, the others
    // with their passwords, then maps and wavs, then loads from them.
    g_sSearchDir = demo.ClientDir;
    for (const TDemoLibrary& lib : demo.Libraries) {
      if (lib.Mode == TImageMode::Tarn2Wzl) g_WzlList.push_back(lib.Path);
      else g_JpkList.SetValue(lib.Path, lib.PassWord);
    }
    for (const TDemoFile& f : demo.Maps) g_MapList.push_back(f.Path);
    for (const TDemoFile& f : demo.Wavs) g_WavList.push_back(f.Path);
    auto lib = std::make_shared<TGameLib>(true, OperatorLog());
    lib->LoadGameLib(LoadListsOfSettings());
    // Load errors are drained so they stay out of later checks in this process.
    g_ErrorList.Drain();
    return lib;
  }

  TempDir dir{false};
  TDemoData demo;
  uint16_t port = 0;
  std::unique_ptr<TChildProcess> daemon;
  std::unique_ptr<TWClientConnection> conn;
};

TEST_F(DaemonTest, PrintsTheStartLinesAndAnswersEveryTypeCode) {
  StartDaemon();
  const auto lines = daemon->Lines();
  ASSERT_GE(lines.size(), 3u);
  // Every printed line begins with a time stamp like [2024/7/2 9:05:03].
  const std::regex stamped("\\[\\d{4}/\\d{1,2}/\\d{1,2} \\d{1,2}:\\d{2}:\\d{2}\\] .*");
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, stamped)) << l;
  EXPECT_EQ(Count("] 程序更新:v2.1 2024/7/2"), 1u);
  EXPECT_EQ(Count("] 程序开发:WWW.NUVOCLIENT.EXAMPLE"), 1u);
  EXPECT_EQ(Count("] 程序名称:微端服务器(IIS+HTTP)"), 1u);
  EXPECT_EQ(Count("] 微端服务器启动完毕！[" + std::to_string(port) + "]"), 1u);

  const std::shared_ptr<TGameLib> expected = ExpectedCatalogue();
  for (bool deflate : {true, false}) {
    for (const TDemoLibrary& lib : demo.Libraries) {
      for (int nType : {1, 2}) {
        for (const std::string& image :
             std::vector<std::string>{"Header", "header", "0", "11", "17", std::to_string(lib.ImageCount - 1)}) {
          const TWClientAnswer a = conn->Get(Target(nType, lib.Key, image), deflate);
          ASSERT_EQ(a.Error, "");
          EXPECT_EQ(a.Status, 200u);
          // Demo keys are UTF-8, while the catalogue is keyed in the ANSI code page form.
          const std::string key = AnsiFromUtf8(lib.Key);
          const std::string want = SameTextAscii(image, "Header") ? expected->GetHeaderBuff(key)
                                                                  : expected->GetImageBuff(key, std::stoi(image));
          EXPECT_TRUE(a.Body == want) << lib.Key << " " << image;
          // Deflate is used only when asked and the body is at least 1024 bytes; a 900-byte body
          // comes plain even when deflate is offered.
          EXPECT_EQ(a.Deflated, deflate && a.Body.size() >= 1024);
          const std::string why = SameTextAscii(image, "Header") ? CheckHeaderPayload(a.Body, nullptr)
                                                                : CheckImagePayload(a.Body, std::stoi(image), 0, nullptr);
          EXPECT_EQ(why, "") << lib.Key << " " << image;
        }
      }
    }
    // Maps are asked with type 3 and wavs with types 4 and 5; each answer wraps the file, whose
    // bytes must equal the file on disk.
    for (const auto& [files, types] : {std::pair{demo.Maps, std::vector<int>{3}}, std::pair{demo.Wavs, std::vector<int>{4, 5}}}) {
      for (const TDemoFile& f : files) {
        for (int nType : types) {
          const TWClientAnswer a = conn->Get(Target(nType, f.Key), deflate);
          ASSERT_EQ(a.Error, "");
          EXPECT_EQ(a.Status, 200u);
          std::string file;
          EXPECT_EQ(CheckStreamPayload(a.Body, &file), "") << f.Key;
          EXPECT_TRUE(file == ReadFileBytes(f.Path)) << f.Key;
        }
      }
    }
  }
}

TEST_F(DaemonTest, AnswersEmptyForWhatIsNotLoadedAndRefusesWithPageLogLineAndCounter) {
  StartDaemon();
  // Not loaded: an empty 200, counted as an answered request.
  const std::vector<std::string> empty = {
      Target(1, "\\data\\missing.wzl", "0"), Target(1, "\\data\\hum.wzl", "96"), Target(2, "\\data\\hum.wzl", "-1"),
      Target(3, "\\map\\mir\\9.map"), Target(3, "\\wav\\hit.wav"), Target(4, "\\map\\mir\\0.map"),
      Target(1, "\\Data\\Hum.wzl", "0")};
  // Things the catalogue does not hold under that type, key or image all get an empty 200, each
  // counted as an answered request.
  for (const std::string& t : empty) {
    THttpReply r = HttpGet(port, t);
    EXPECT_EQ(r.Status, 200u) << t;
    EXPECT_EQ(r.Body, "") << t;
  }
  // An image request without an image field: the handler sets nothing; the front end answers 400.
  EXPECT_EQ(HttpGet(port, Target(1, "\\data\\hum.wzl")).Status, 400u);

  const std::string nopipe = "/wclientdat/" + WClientToken(demo.WClientPass, "nopipe") + "/1.html";
  // `code` picks the error page GetErrorMsg gives; `line` is the exact work-log line the refusal
  // must write.
  struct Case {
    std::string target;
    int32_t code;
    std::string line;
  };
  // -2 for targets that do not fit the form, including an upper-case prefix, ".htm" and a missing
  // token; -3 for a number that is not a type code, logged with the number read (0 for "abc"); -4
  // for a token whose text is refused, logged with that text.
  const std::vector<Case> refusals = {
      {"/wclientdat/TOKEN/3.htm", -2, "错误格式：/wclientdat/TOKEN/3.htm"},
      {"/WCLIENTDAT/TOKEN/Check-Indexes", -2, "错误格式：/WCLIENTDAT/TOKEN/Check-Indexes"},
      {"/wclientdat/check-indexes", -2, "错误格式：/wclientdat/check-indexes"},
      {"/wclientdat/TOKEN/7.html", -3, "错误资源：/wclientdat/TOKEN/7.html/7"},
      {"/wclientdat/TOKEN/-4.html", -3, "错误资源：/wclientdat/TOKEN/-4.html/-4"},
      {"/wclientdat/TOKEN/abc.html", -3, "错误资源：/wclientdat/TOKEN/abc.html/0"},
      {nopipe, -4, "解密失败：" + nopipe + "/nopipe"},
  };
  std::vector<std::string> lines;
  for (const Case& c : refusals) {
    THttpReply r = HttpRequest(port, "POST", c.target);  // the method makes no difference
    EXPECT_EQ(r.Status, 404u) << c.target;
    EXPECT_EQ(r.Body, GetErrorMsg(c.code)) << c.target;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=UTF-8");
    lines.push_back(c.line);
  }
  // Requests outside the prefix never reach the handler: no page, no line, no count.
  THttpReply other = HttpGet(port, "/other/TOKEN/3.html");
  EXPECT_EQ(other.Status, 404u);
  EXPECT_EQ(other.Body, "");

  // Off a terminal the traffic line is logged at most once a minute; the stop logs the last one.
  const std::string counters = "] 请求: " + std::to_string(empty.size() + 1) + "/错误：" + std::to_string(refusals.size()) + "/";
  daemon->Signal(SIGTERM);
  // SIGTERM makes the program print its last traffic line, which must carry these counts.
  EXPECT_TRUE(daemon->WaitForLine([&](const std::string& l) { return Contains(l, counters); }, 10s))
      << counters << "\n" << daemon->Output();
  // A single work-log file holding the refusal lines in the order sent.
  EXPECT_EQ(WorkLogs(), std::vector<std::vector<std::string>>{lines});
}

// A work log over the process's file-size limit (a full disk, whoever runs the test) ends no
// process: each refused client still gets its page, the failures are counted, and the operator
// is told once.
TEST_F(DaemonTest, AWorkLogOverTheFileSizeLimitStillRefusesCountsAndTellsTheOperatorOnce) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread checker's runtime writes a file of its own at start, which a zero limit ends";
#endif
  SetPort(FreeLoopbackPort());
  const uint16_t metricsPort = FreeLoopbackPort();
  // The shell sets a zero file-size limit and then execs the program in its place, with "$0" as
  // the program path and "$@" as its options; a write past the limit raises SIGXFSZ, which by
  // default ends a process.
  daemon = std::make_unique<TChildProcess>(
      "/bin/sh",
      std::vector<std::string>{"-c", "ulimit -f 0 && exec \"$0\" \"$@\"", BuiltProgram("NuvoClientDaemon"), "--metrics",
                               "127.0.0.1:" + std::to_string(metricsPort)},
      dir.Path());
  ASSERT_TRUE(daemon->WaitForLine([](const std::string& l) { return Contains(l, "微端部署地址: http"); }, kStartTimeout))
      << daemon->Output();
  // Three refusals, each needing a work-log write that cannot succeed, still answer with the -2
  // page.
  for (int i = 0; i < 3; ++i) {
    const THttpReply r = HttpGet(port, "/wclientdat/TOKEN/3.htm");
    EXPECT_EQ(r.Status, 404u);
    EXPECT_EQ(r.Body, GetErrorMsg(-2));
  }
  ASSERT_TRUE(daemon->Running()) << daemon->Output();
  // The operator line appears once, while the metric counts all three failures.
  EXPECT_EQ(Count("工作日志写入失败"), 1u) << daemon->Output();
  EXPECT_TRUE(Contains(HttpGet(metricsPort, "/metrics").Body, "\nnuvo_work_log_failures_total 3\n"));
}

TEST_F(DaemonTest, IndexTableIsThrottledPerTokenAndSigusr1BringsAFreshTableAndWorkLog) {
  StartDaemon();
  // A 200 must hold a valid index table, and any other status must carry the -99 page; the status
  // is returned for the throttle checks.
  auto table = [&](const std::string& token, std::vector<std::pair<std::string, std::string>>* rows = nullptr) {
    const TWClientAnswer a = conn->Get("/wclientdat/" + token + "/check-indexes");
    EXPECT_EQ(a.Error, "");
    if (a.Status == 200) EXPECT_EQ(CheckIndexTable(a.Body, rows), "");
    else EXPECT_EQ(a.Body, GetErrorMsg(-99));
    return a.Status;
  };
  std::vector<std::pair<std::string, std::string>> before;
  // Each token gets one table: A's second ask is refused while B's first still succeeds.
  EXPECT_EQ(table("A", &before), 200u);
  ASSERT_EQ(before.size(), 3u);
  // The three rows are the JPK libraries, with effect.jpk second.
  EXPECT_EQ(before[1].first, "\\data\\effect.jpk");
  EXPECT_EQ(table("A"), 404u);
  EXPECT_EQ(table("B"), 200u);
  EXPECT_EQ(table("B"), 404u);
  EXPECT_EQ(HttpGet(port, "/wclientdat/x/7.html").Status, 404u);  // a line in the first work log

  // Another index in one library: a reload serves it, but the running service keeps its table.
  TLibDesc changed;
  // A five-image library written with the same password replaces library 4's file.
  for (int i = 0; i < 5; ++i) changed.Images.push_back(PackedImage(9, 9, 100 + i, 50 + i));
  WriteFileAtomic(demo.Libraries[4].Path, JpkLibraryBytes(changed, TJpkVersion::V1, demo.Libraries[4].PassWord).Bytes);
  ASSERT_EQ(demo.Libraries[4].Key, "\\data\\effect.jpk");
  daemon->Signal(SIGHUP);
  // Every pass prints the deployment address once, so a count of 2 marks the end of the reload.
  ASSERT_TRUE(WaitCount("] 微端部署地址: ", 2)) << daemon->Output();
  THeaderSummary header;
  EXPECT_EQ(CheckHeaderPayload(conn->Get(Target(1, "\\data\\effect.jpk", "Header")).Body, &header), "");
  // The reload serves the new library: its header now says 5 images.
  EXPECT_EQ(header.ImageCount, 5);
  std::vector<std::pair<std::string, std::string>> kept;
  EXPECT_EQ(table("C", &kept), 200u);
  // A new token still gets the table built when the service started, not one holding the reload's
  // change.
  EXPECT_EQ(kept, before);
  EXPECT_EQ(table("A"), 404u) << "a reload keeps the throttle";

  // A new work-log file needs a new second in its name.
  std::this_thread::sleep_for(1100ms);
  // SIGUSR1 replaces the service object: one stop line, then a third address line.
  daemon->Signal(SIGUSR1);
  ASSERT_TRUE(WaitCount("] 微端部署地址: ", 3)) << daemon->Output();
  EXPECT_EQ(Count("] 微端服务器已停止.."), 1u);
  std::vector<std::pair<std::string, std::string>> fresh;
  EXPECT_EQ(table("A", &fresh), 200u) << "a new service object forgets every token";
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh[1].first, "\\data\\effect.jpk");
  // The fresh table's row for effect.jpk carries the hash the reloaded header reports, while the
  // unchanged first row stays as it was.
  EXPECT_EQ(fresh[1].second, header.IndexHash);
  EXPECT_NE(fresh[1].second, before[1].second);
  EXPECT_EQ(fresh[0], before[0]);
  EXPECT_EQ(HttpGet(port, "/wclientdat/x/8.html").Status, 404u);
  // Each service object writes its own work-log file: the refusal of 7.html is in the first, that
  // of 8.html in the second.
  EXPECT_EQ(WorkLogs(), (std::vector<std::vector<std::string>>{{"错误资源：/wclientdat/x/7.html/7"},
                                                               {"错误资源：/wclientdat/x/8.html/8"}}));
}

TEST_F(DaemonTest, TwentyReloadsUnder32ClientsGiveNoEmptyFailedOrWrongAnswer) {
  StartDaemon();
  // The targets the clients rotate over, with the answer each must get.
  TDeployment deployment = ReadDeployment(dir.Path());
  const std::vector<std::string> targets = DeploymentTargets(*conn, deployment, 6);
  ASSERT_GT(targets.size(), 40u);
  // The answer for every target is taken before any reload, as the bytes each client must keep
  // getting.
  std::map<std::string, std::string> expected;
  for (const std::string& t : targets) {
    const TWClientAnswer a = conn->Get(t);
    ASSERT_TRUE(a.Error.empty() && a.Status == 200 && !a.Body.empty()) << t;
    expected[t] = a.Body;
  }

  std::atomic<bool> stop{false};
  std::atomic<int> answers{0}, emptyAnswers{0}, failed{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 32; ++c) {
    clients.emplace_back([&, c] {
      TWClientConnection client(Url());
      // Each client starts at its own offset, so the 32 threads spread over the targets, and runs
      // until `stop` is set.
      for (size_t i = static_cast<size_t>(c); !stop; ++i) {
        const std::string& t = targets[i % targets.size()];
        const TWClientAnswer a = client.Get(t);
        ++answers;
        if (!a.Error.empty() || a.Status != 200) ++failed;
        else if (a.Body.empty()) ++emptyAnswers;
        else if (a.Body != expected[t]) ++wrong;
      }
    });
  }
  // Passes 2 to 21 are 20 reloads; each waits for its own address line, so the next signal never
  // lands mid-pass.
  for (size_t pass = 2; pass <= 21; ++pass) {
    std::this_thread::sleep_for(20ms);
    daemon->Signal(SIGHUP);
    ASSERT_TRUE(WaitCount("] 微端部署地址: ", pass)) << daemon->Output();
  }
  std::this_thread::sleep_for(50ms);
  stop = true;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);
  std::printf("20 reloads: %d answers, %d empty, %d failed, %d wrong\n", answers.load(), emptyAnswers.load(),
              failed.load(), wrong.load());
  EXPECT_EQ(emptyAnswers, 0) << "every stored resource stays served while a reload runs";
  // More than 640 answers, one per client per reload on average.
  EXPECT_GT(answers, 32 * 20) << "the clients kept being answered";
  for (const std::string& t : targets) EXPECT_EQ(conn->Get(t).Body, expected[t]) << t;
}

TEST_F(DaemonTest, EndsWithStatusZeroOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    // The fixture starts a fresh program for each signal, on the same installation.
    StartDaemon();
    daemon->Signal(sig);
    EXPECT_EQ(daemon->Wait(30s), std::optional<int>(0)) << daemon->Output();
    // Connecting after the exit throws, because the port is closed.
    EXPECT_THROW(HttpGet(port, "/wclientdat/x/check-indexes"), std::exception) << "nothing listens any more";
  }
}

// A pass far longer than a service manager waits stops at the next file on SIGTERM.
TEST_F(DaemonTest, SigtermDuringALongLoadPassEndsItAtTheNextFile) {
  const std::string big = dir.PathOf("client/Map/big.map");
  // A 4 MiB file listed 5000 times is about 20 GB to read, far longer than the test waits.
  WriteFileAtomic(big, PatternBytes(size_t{4} << 20, 7));
  WriteTextLines(dir.PathOf("MapList.txt"), std::vector<std::string>(5000, big));
  SetPort(FreeLoopbackPort());
  daemon = std::make_unique<TChildProcess>(BuiltProgram("NuvoClientDaemon"), std::vector<std::string>{}, dir.Path());
  // The signal is sent only once the map part of the pass has begun.
  ASSERT_TRUE(daemon->WaitForLine([](const std::string& l) { return Contains(l, "准备加载 Map 资源 [5000]"); },
                                  kStartTimeout))
      << daemon->Output();
  daemon->Signal(SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(daemon->Wait(30s), std::optional<int>(0)) << daemon->Output();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  // The load-complete line never comes: the pass was cut short, not finished.
  EXPECT_EQ(Count("微端资源加载完毕！"), 0u) << "ended after " << took.count() << " ms";
  std::printf("SIGTERM during a pass: exit after %lld ms\n", static_cast<long long>(took.count()));
}

// A start asked while the first pass runs waits for the pass: readiness only after it, never an
// empty answer for what the pass loads, and an index table built from the whole catalogue.
TEST_F(DaemonTest, Sigusr1DuringTheFirstPassStartsTheServiceWhenThePassEnds) {
  const std::string big = dir.PathOf("client/Map/big.map");
  WriteFileAtomic(big, PatternBytes(size_t{4} << 20, 7));
  std::vector<std::string> maps(20, big);
  for (const TDemoFile& f : demo.Maps) maps.push_back(f.Path);
  // 20 copies of the big map plus the demo's maps give the 25 entries the pass announces.
  WriteTextLines(dir.PathOf("MapList.txt"), maps);
  SetPort(FreeLoopbackPort());
  daemon = std::make_unique<TChildProcess>(BuiltProgram("NuvoClientDaemon"), std::vector<std::string>{}, dir.Path());
  ASSERT_TRUE(daemon->WaitForLine([](const std::string& l) { return Contains(l, "准备加载 Map 资源 [25]"); },
                                  kStartTimeout))
      << daemon->Output();
  daemon->Signal(SIGUSR1);

  // Asked over and over from the signal on: nothing listens, then only full answers.
  const std::string wav = Target(4, demo.Wavs[0].Key);
  size_t answered = 0, empty = 0;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // Asks until the address line appears; a failed connection means nothing listens yet, and any
  // answer that comes must be a full 200.
  while (Count("] 微端部署地址: ") == 0 && std::chrono::steady_clock::now() < deadline) {
    try {
      const THttpReply r = HttpGet(port, wav);
      ++answered;
      if (r.Status != 200 || r.Body.empty()) ++empty;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);  // not listening yet
    }
  }
  ASSERT_EQ(Count("] 微端部署地址: "), 1u) << daemon->Output();
  EXPECT_EQ(empty, 0u) << answered << " answers before the address line";
  std::this_thread::sleep_for(300ms);  // a second start would come right after the first
  EXPECT_EQ(Count("] 微端部署地址: "), 1u) << "one start for the pass and the signal together";
  EXPECT_EQ(Count("] 微端服务器启动完毕！[" + std::to_string(port) + "]"), 1u);

  // The address line comes after the pass's last line.
  const std::vector<std::string> lines = daemon->Lines();
  // Holds the first index of each line, with lines.size() meaning not found.
  size_t loadedAt = lines.size(), urlAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Contains(lines[i], "微端资源加载完毕！") && loadedAt == lines.size()) loadedAt = i;
    if (Contains(lines[i], "] 微端部署地址: ") && urlAt == lines.size()) urlAt = i;
  }
  EXPECT_LT(loadedAt, urlAt) << daemon->Output();

  conn = std::make_unique<TWClientConnection>(Url());
  const TWClientAnswer table = conn->Get("/wclientdat/A/check-indexes");
  ASSERT_EQ(table.Status, 200u);
  std::vector<std::pair<std::string, std::string>> rows;
  EXPECT_EQ(CheckIndexTable(table.Body, &rows), "");
  // The table holds all three JPK libraries, since it was built after the pass ended.
  EXPECT_EQ(rows.size(), 3u) << "every JPK library of the pass";
  const TWClientAnswer a = conn->Get(wav);
  EXPECT_EQ(a.Status, 200u);
  EXPECT_FALSE(a.Body.empty());
}

TEST_F(DaemonTest, ATakenPortIsAFailedStartAndStatusOne) {
  namespace net = boost::asio;
  net::io_context io;
  // Binding port 0 lets the system pick a free port, which the open acceptor then holds for the
  // rest of the test.
  net::ip::tcp::acceptor holder(io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  SetPort(holder.local_endpoint().port());
  daemon = std::make_unique<TChildProcess>(BuiltProgram("NuvoClientDaemon"), std::vector<std::string>{}, dir.Path());
  // Exit status 1, with the failed-start line naming the port.
  EXPECT_EQ(daemon->Wait(kStartTimeout), std::optional<int>(1)) << daemon->Output();
  EXPECT_EQ(Count("] 微端服务器启动异常！[port " + std::to_string(port) + ": "), 1u) << daemon->Output();
  EXPECT_EQ(Count("微端服务器启动完毕"), 0u);
  EXPECT_EQ(Count("] 微端部署地址: "), 0u);
  // The port is tried before any load pass, so no load line is printed.
  EXPECT_EQ(Count("准备加载"), 0u) << "found before the load pass";
}

TEST_F(DaemonTest, ClientToolCheckPassesAgainstTheDemoAndFailsWithAnotherPassword) {
  StartDaemon();
  TRunResult ok = RunProgram(BuiltProgram("NuvoClient"), {"check", dir.Path(), Url()}, dir.Path(), 120s);
  std::string output;
  for (const std::string& l : ok.Lines) output += l + "\n";
  EXPECT_EQ(ok.Status, 0) << output;
  ASSERT_FALSE(ok.Lines.empty());
  // One item for the index table plus every library, map and wav; the last output line summarises
  // them.
  const size_t items = 1 + demo.Libraries.size() + demo.Maps.size() + demo.Wavs.size();
  EXPECT_EQ(ok.Lines.back(), std::to_string(items) + " checked, 0 failed") << output;

  // The tool takes the password from Config.ini; the running server keeps the key it started with.
  TIniFile ini(dir.PathOf("Config.ini"));
  // Only the tool reads the new password; the running server keeps the key it started with.
  ini.WriteString("Setup", "WClientPass", "another");
  ini.UpdateFile();
  TRunResult bad = RunProgram(BuiltProgram("NuvoClient"), {"check", dir.Path()}, dir.Path(), 120s);
  EXPECT_EQ(bad.Status, 1);
  size_t fails = 0;
  for (const std::string& l : bad.Lines) fails += l.rfind("FAIL ", 0) == 0 ? 1 : 0;
  // Every resource fails except the index table.
  EXPECT_EQ(fails, items - 1) << "every resource but the index table";
}

// Every fault the tool's check must report, found in one deployment while the server runs: a
// library file cut short after loading, a listed file that is missing, one the server has not
// loaded, and then the folder without its settings file.
TEST_F(DaemonTest, ClientToolCheckFailsOnEachFaultOfTheDeployment) {
  StartDaemon();
  const TDemoLibrary* wzl = nullptr;
  for (const TDemoLibrary& lib : demo.Libraries) {
    // Keeps the last WZL library in the demo.
    if (lib.Mode == TImageMode::Tarn2Wzl) wzl = &lib;
  }
  ASSERT_NE(wzl, nullptr);
  // Cut the data file in place where its index places the last stored image: the library stops
  // answering once the server sees the change, so the check finds it not loaded.
  const std::string index = ReadFileBytes(fs::path(wzl->Path).replace_extension(".wzx").string());
  int32_t last = 0;
  // Keeps the last 4-byte entry from byte 48 on whose value is 16 or more, read in host byte
  // order; the data file is then cut to that length, so the last stored image lies past its end.
  for (size_t at = 48; at + 4 <= index.size(); at += 4) {
    int32_t pos;
    std::memcpy(&pos, index.data() + at, 4);
    if (pos >= 16) last = pos;
  }
  ASSERT_GT(last, 0);
  fs::resize_file(wzl->Path, static_cast<uintmax_t>(last));
  // The program reports the in-place change to the library's data file.
  ASSERT_TRUE(daemon->WaitForLine([&](const std::string& l) { return Contains(l, "资源文件被原地改写"); }, 10s))
      << daemon->Output();
  const std::string missing = demo.ClientDir + "/Wav/gone.wav";
  const std::string unloaded = demo.ClientDir + "/Map/new.map";
  // The map is written after the pass and listed; the wav is only listed and never written.
  WriteFileAtomic(unloaded, "a map written after loading");
  AppendFileBytes(dir.PathOf("WavList.txt"), missing + "\r\n");
  AppendFileBytes(dir.PathOf("MapList.txt"), unloaded + "\r\n");

  // --samples all makes the check ask every image.
  const TRunResult run = RunProgram(BuiltProgram("NuvoClient"), {"check", dir.Path(), Url(), "--samples", "all"}, dir.Path(), 120s);
  std::string output;
  std::vector<std::string> fails;
  for (const std::string& l : run.Lines) {
    output += l + "\n";
    if (l.rfind("FAIL ", 0) == 0) fails.push_back(l);
  }
  EXPECT_EQ(run.Status, 1) << output;
  // Exactly three faults, in order: the cut library's header, the unloaded map, the missing wav.
  ASSERT_EQ(fails.size(), 3u) << output;
  EXPECT_EQ(fails[0], "FAIL " + wzl->Key + ": header: empty answer (library not loaded)");
  EXPECT_EQ(fails[1], "FAIL \\map\\new.map: empty answer (file not loaded)");
  EXPECT_EQ(fails[2], "FAIL \\wav\\gone.wav: listed file does not exist: " + missing);

  // Without the settings file the first line says the folder has none.
  fs::remove(dir.PathOf("Config.ini"));
  const TRunResult bare = RunProgram(BuiltProgram("NuvoClient"), {"check", dir.Path(), Url()}, dir.Path(), 120s);
  EXPECT_EQ(bare.Status, 1);
  ASSERT_FALSE(bare.Lines.empty());
  EXPECT_EQ(bare.Lines.front(), "FAIL settings: no Config.ini in " + dir.Path() + ": a server there serves the defaults");
}

// The tools' command lines: help for each command, and what they refuse before asking anything.
TEST(ClientToolOptions, HelpExitsZeroAndBadValuesAreNamedWithStatusTwo) {
  TempDir folder(false);
  // Nothing listens on port 1, which the connect-failure case relies on.
  const std::string url = "http://127.0.0.1:1/wclientdat/";
  struct TCase {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string says;  // a line of the output
  };
  const std::vector<TCase> cases = {
      {"NuvoClient", {"--help"}, 0, "Usage: NuvoClient [OPTIONS] SUBCOMMAND"},
      {"NuvoClient", {"get", "--help"}, 0, "Usage: NuvoClient get [OPTIONS] URL PASSWORD TYPE DIR FILE [IMAGE]"},
      {"NuvoClient", {"indexes", "--help"}, 0, "Usage: NuvoClient indexes [OPTIONS] URL [TOKEN]"},
      {"NuvoClient", {"check", "--help"}, 0, "Usage: NuvoClient check [OPTIONS] FOLDER [URL]"},
      {"NuvoClient", {"targets", "--help"}, 0, "Usage: NuvoClient targets [OPTIONS] FOLDER [URL]"},
      {"NuvoClient", {"mirror", "--help"}, 0, "Usage: NuvoClient mirror [OPTIONS] URL DIR"},
      {"NuvoClient", {}, 2, "A subcommand is required"},
      {"NuvoClient", {"fetch", url}, 2, "unknown command: fetch"},
      {"NuvoClient", {"get", url, "pw", "map", "data", "hum.wzl"}, 2, "TYPE: not a number: map"},
      {"NuvoClient", {"get", "ftp://host/", "pw", "1", "data", "hum.wzl", "0"}, 2, "URL: not an http address: ftp://host/"},
      {"NuvoClient", {"get", url, "pw", "1"}, 2, "DIR is required"},
      {"NuvoClient", {"check", folder.PathOf("absent")}, 2, "FOLDER: Directory does not exist: " + folder.PathOf("absent")},
      {"NuvoClient", {"check", folder.Path(), url, "--samples", "some"}, 2, "--samples: not a number of images or \"all\": some"},
      {"NuvoClient", {"check", folder.Path(), "http://127.0.0.1:70000/wclientdat/"}, 2,
       "URL: port 70000 is not in 1-65535: http://127.0.0.1:70000/wclientdat/"},
      {"NuvoClient", {"indexes", "http://127.0.0.1:0/"}, 2, "URL: port 0 is not in 1-65535: http://127.0.0.1:0/"},
      {"NuvoClient", {"indexes", "http://[::1/"}, 2, "URL: not an http address: http://[::1/"},
      {"NuvoClient", {"get", url, "pw", "1", "data", "hum.wzl", "0"}, 1, "cannot connect to 127.0.0.1:1: Connection refused"},
      {"NuvoDemoData", {"--help"}, 0, "Usage: NuvoDemoData [OPTIONS] FOLDER [PORT]"},
      {"NuvoDemoData", {folder.Path(), "0"}, 2, "PORT: Value 0 not in range 1 to 65535"},
      {"NuvoDemoData", {folder.Path(), "65536"}, 2, "PORT: Value 65536 not in range 1 to 65535"},
      {"NuvoDemoData", {folder.Path(), "port"}, 2, "PORT: Value port not in range 1 to 65535"},
      {"NuvoDemoData", {}, 2, "FOLDER is required"},
  };
  // Each case runs from the temporary folder; the newline after `says` makes the expected text end
  // a line of output.
  for (const TCase& c : cases) {
    const TRunResult run = RunProgram(BuiltProgram(c.program), c.args, folder.Path(), 30s);
    std::string output;
    for (const std::string& l : run.Lines) output += l + "\n";
    std::string command = c.program;
    for (const std::string& a : c.args) command += " " + a;
    EXPECT_EQ(run.Status, c.status) << command << "\n" << output;
    EXPECT_TRUE(Contains(output, c.says + "\n")) << command << "\n" << output;
  }
  // None of the refused commands writes a settings file into the folder.
  EXPECT_FALSE(FileExists(folder.PathOf("Config.ini"))) << "a refused port writes nothing";
}

// A folder the tool may not read hides its Config.ini: that is said, not taken for a missing file.
// The tool runs as an unprivileged user when the test runs as root, whom no permission stops.
TEST(ClientToolOptions, CheckOnAFolderItCannotReadSaysPermissionDenied) {
  TempDir folder(false);
  folder.WriteFile("Config.ini", "[Setup]\r\nPort=1\r\n");
  std::vector<std::string> args = {"check", folder.Path()};
  std::string program = BuiltProgram("NuvoClient");
  // Root passes every permission check, so the folder is left to its owner and the tool runs as
  // user and group 65534 through setpriv; otherwise mode 0 shuts out the owner too.
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(folder.Path().c_str(), 0700), 0);
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program});
    program = "/usr/bin/setpriv";
  } else {
    ASSERT_EQ(chmod(folder.Path().c_str(), 0), 0);
  }
  // Run from "/" so the working directory is not the folder.
  const TRunResult run = RunProgram(program, args, "/", 30s);
  // Restores access so TempDir can remove the folder.
  chmod(folder.Path().c_str(), 0700);
  std::string output;
  for (const std::string& l : run.Lines) output += l + "\n";
  EXPECT_EQ(run.Status, 1) << output;
  // The output is exactly this one line, not a missing-file message.
  EXPECT_EQ(output, "Cannot read " + folder.Path() + ": Permission denied\n");
}

}  // namespace
