// The headless program's command line, its readiness messages to a service manager, and the lines
// it writes about listed resources a load pass did not store.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/WClientProbe.h"
#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/DaemonInstance.h"
#include "support/DemoData.h"
#include "support/HttpClient.h"
#include "support/PromText.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Upper bound for each wait on a start in the fixture tests.
const auto kStartTimeout = 60s;

// Replaces the file's whole contents with `bytes`. Binary mode leaves line endings unchanged.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Ends every line with a newline so searches can span lines. No lines gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// Runs the program with one of its two output streams thrown away, in `workDir`.
TRunResult RunDaemonShowing(const std::vector<std::string>& args, bool standardOutput, const std::string& workDir) {
  // sh -c runs the script with the program path as $0 and the args as $@. exec replaces the shell,
  // so the status seen is the program's own. Keeping standard output sends standard error to
  // /dev/null, and the other way round.
  std::vector<std::string> sh = {"-c", standardOutput ? "exec \"$0\" \"$@\" 2>/dev/null" : "exec \"$0\" \"$@\" >/dev/null",
                                 BuiltProgram("NuvoClientDaemon")};
  sh.insert(sh.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", sh, workDir, 30s);
}

TEST(DaemonOptions, HelpAndVersionGoToStandardOutputWithStatus0) {
  TempDir dir(false);
  const TRunResult help = RunDaemonShowing({"--help"}, true, dir.Path());
  EXPECT_EQ(help.Status, 0);
  const std::string text = Joined(help.Lines);
  EXPECT_NE(text.find("Usage: NuvoClientDaemon"), std::string::npos) << text;
  for (const char* option : {"--dir", "--max-bandwidth", "--listen", "--metrics", "--cache-max-age", "--admin",
                             "--admin-token-file", "--max-connections-per-address", "--stop-grace", "--check", "--version"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
  // With standard output dropped nothing is seen, so help goes only to standard output.
  EXPECT_TRUE(RunDaemonShowing({"--help"}, false, dir.Path()).Lines.empty());

  const TRunResult version = RunDaemonShowing({"--version"}, true, dir.Path());
  EXPECT_EQ(version.Status, 0);
  ASSERT_EQ(version.Lines.size(), 1u);
  // Version is a single line: the program name and a three-part dotted number.
  EXPECT_TRUE(std::regex_match(version.Lines[0], std::regex(R"(NuvoClientDaemon \d+\.\d+\.\d+)"))) << version.Lines[0];
  // Neither call serves, so no log folder appears in the work folder.
  EXPECT_FALSE(DirectoryExists(dir.PathOf("Logs"))) << "nothing served";
}

TEST(DaemonOptions, AnUnknownOptionOrABadValueGivesUsageAndReasonOnStandardErrorAndStatus2) {
  TempDir dir(false);
  struct TCase {
    std::vector<std::string> args;
    std::string reason;  // in the last line, when it matters which
  };
  // An empty reason matches any last line, since find of an empty string returns 0. The
  // overflowing bandwidth value only checks the range text, not the quoted value.
  const std::vector<TCase> cases = {
      {{"--bogus"}, ""}, {{"serve"}, ""}, {{"--dir"}, ""}, {{"--dir", dir.PathOf("nowhere")}, ""},
      {{"--version", "extra"}, "extra"},
      {{"--max-bandwidth", "-1"}, "'-1' is not in 0-4095"}, {{"--max-bandwidth", "4096"}, "'4096' is not in 0-4095"},
      {{"--max-bandwidth", "abc"}, "'abc' is not a number"}, {{"--max-bandwidth", "1.5"}, "'1.5' is not a whole number"},
      {{"--max-bandwidth", ""}, "'' is not a number"}, {{"--max-bandwidth", "99999999999999999999"}, "is not in 0-4095"},
      {{"--listen", "localhost"}, ""}, {{"--listen", "127.0.0"}, ""}, {{"--listen", ""}, ""},
      {{"--metrics", "127.0.0.1"}, ""}, {{"--metrics", "127.0.0.1:0"}, ""}, {{"--metrics", "127.0.0.1:65536"}, ""},
      {{"--metrics", "127.0.0.1:9x"}, ""}, {{"--metrics", "metrics.host:9100"}, ""}, {{"--metrics", ":9100"}, ""},
      {{"--admin", "127.0.0.1"}, ""}, {{"--admin", "127.0.0.1:0"}, ""}, {{"--admin", "localhost:9801"}, ""}, {{"--admin-token-file"}, ""},
      {{"--cache-max-age", "-5"}, "'-5' is not in 0-2147483647"}, {{"--cache-max-age", "soon"}, "'soon' is not a number"},
      {{"--cache-max-age", "2147483648"}, "'2147483648' is not in 0-2147483647"},
      {{"--max-connections-per-address", "0"}, "'0' is not in 1-1000000"}, {{"--max-connections-per-address", "many"}, "'many' is not a number"},
      {{"--stop-grace", "3601"}, "'3601' is not in 0-3600"}, {{"--stop-grace", "soon"}, "'soon' is not a number"}};
  for (const auto& [args, reason] : cases) {
    // Label for failure messages: the option and, if present, its first value in quotes.
    const std::string name = args[0] + (args.size() > 1 ? " '" + args[1] + "'" : "");
    const TRunResult err = RunDaemonShowing(args, false, dir.Path());
    EXPECT_EQ(err.Status, 2) << name;
    const std::string text = Joined(err.Lines);
    EXPECT_NE(text.find("Usage: NuvoClientDaemon"), std::string::npos) << name;
    ASSERT_FALSE(err.Lines.empty()) << name;
    // rfind at position 0 checks that the last line starts with the program-name prefix.
    EXPECT_EQ(err.Lines.back().rfind("NuvoClientDaemon: ", 0), 0u) << name << ": " << err.Lines.back();
    EXPECT_NE(err.Lines.back().find(reason), std::string::npos) << name << ": " << err.Lines.back();
    // The second run keeps only standard output, which must be empty, because usage and reason go
    // to standard error alone.
    const TRunResult out = RunDaemonShowing(args, true, dir.Path());
    EXPECT_EQ(out.Status, 2) << name;
    EXPECT_TRUE(out.Lines.empty()) << name << ": " << Joined(out.Lines);
  }
  EXPECT_FALSE(DirectoryExists(dir.PathOf("Logs"))) << "nothing served";
}

// The demo installation, with the program started elsewhere and pointed at it by the options.
class DaemonOptionsRun : public ::testing::Test {
 protected:
  // The demo goes in a demo subfolder, leaving the fixture folder free as a separate work folder
  // for runs that point elsewhere.
  void SetUp() override { demo = WriteDemoData(dir.PathOf("demo"), 0); }
  // Runs after each test on the process last assigned to d.
  void TearDown() override { ExpectCleanStop(d.Process.get()); }

  TempDir dir{false};
  TDemoData demo;
  TDaemonInstance d;
};

TEST_F(DaemonOptionsRun, DirListenAndMetricsServeTheFolderOnTheInterfaceWithItsOwnMetricsPort) {
  const uint16_t metricsPort = FreeLoopbackPort();
  // The fixture folder is the work folder and --dir names the demo folder, so the log folder
  // checks below show which one is used.
  d = StartDaemonIn(demo.Folder, kStartTimeout,
                    {"--dir", demo.Folder, "--metrics", "127.0.0.1:" + std::to_string(metricsPort),
                     "--max-bandwidth", "0", "--cache-max-age", "600", "--max-connections-per-address", "100"},
                    dir.Path());
  EXPECT_TRUE(DirectoryExists(demo.Folder + "/Logs")) << "the work log goes to the folder named";
  EXPECT_FALSE(DirectoryExists(dir.PathOf("Logs")));
  const THttpReply health = HttpGet(metricsPort, "/healthz");
  EXPECT_EQ(health.Status, 200u);
  EXPECT_FALSE(health.Has("ETag")) << "a health answer is never the same as one kept";
  EXPECT_FALSE(HttpGet(metricsPort, "/metrics").Has("ETag"));
  const std::string answered = R"(nuvo_requests_total{type="image",outcome="answered"})";
  const std::string raw = R"(nuvo_response_bytes_total{form="raw"})", sent = R"(nuvo_response_bytes_total{form="sent"})";
  const std::string timed = "nuvo_request_duration_seconds_count";
  // Counter values before the requests, so each check below is a difference and earlier traffic
  // does not count.
  auto before = ParsePromText(HttpGet(metricsPort, "/metrics").Body);
  std::string sDir, sLib;
  ASSERT_TRUE(SplitCatalogueKey(demo.Libraries[0].Key, sDir, sLib));
  size_t bodies = 0;
  // Three requests for the same library, with a different last argument each time.
  for (int i = 0; i < 3; ++i) {
    const THttpReply r = HttpGet(d.Port, WClientTarget(demo.WClientPass, 1, sDir, sLib, std::to_string(i)));
    EXPECT_EQ(r.Status, 200u);
    EXPECT_EQ(r.Header("Cache-Control"), "max-age=600");
    EXPECT_TRUE(r.Has("ETag"));
    bodies += r.Body.size();
  }
  // A response is counted once its last bytes are written, which may come just after the client
  // has read them.
  auto after = ParsePromText(HttpGet(metricsPort, "/metrics").Body);
  // Waits up to 100 polls of 20 ms, about 2 s, until the duration count has risen by 3. at()
  // throws if a series is missing.
  for (int i = 0; i < 100 && after.at(timed) - before.at(timed) < 3; ++i) {
    std::this_thread::sleep_for(20ms);
    after = ParsePromText(HttpGet(metricsPort, "/metrics").Body);
  }
  EXPECT_EQ(after.at(answered) - before.at(answered), 3);
  // Raw and sent must each rise by exactly the summed body sizes.
  EXPECT_EQ(after.at(raw) - before.at(raw), static_cast<double>(bodies)) << "no coding asked for";
  EXPECT_EQ(after.at(sent) - before.at(sent), static_cast<double>(bodies));
  EXPECT_EQ(after.at(timed) - before.at(timed), 3) << "the scrapes are not counted";
  EXPECT_EQ(HttpGet(d.Port, "/metrics").Status, 404u) << "never on the game port";
}

TEST_F(DaemonOptionsRun, CacheMaxAgeZeroIsSentAndWithoutTheOptionNoCacheControl) {
  std::string sDir, sLib;
  ASSERT_TRUE(SplitCatalogueKey(demo.Libraries[0].Key, sDir, sLib));
  const std::string target = WClientTarget(demo.WClientPass, 1, sDir, sLib, "0");
  // The first run passes --cache-max-age 0 and the second passes no option. Each run starts a
  // fresh program and stops it with SIGTERM before the next.
  for (const std::string given : {"0", ""}) {
    d = StartDaemonIn(demo.Folder, kStartTimeout,
                      given.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--cache-max-age", given});
    const THttpReply r = HttpGet(d.Port, target);
    EXPECT_EQ(r.Status, 200u);
    EXPECT_TRUE(r.Has("ETag"));
    // With 0 the header is sent as max-age=0. Without the option there is no header at all,
    // checked by both value and presence.
    EXPECT_EQ(r.Header("Cache-Control"), given.empty() ? "" : "max-age=0") << given;
    EXPECT_EQ(r.Has("Cache-Control"), !given.empty()) << given;
    d.Process->Signal(SIGTERM);
    EXPECT_EQ(d.Process->Wait(30s), std::optional<int>(0)) << d.Process->Output();
  }
}

TEST_F(DaemonOptionsRun, ListenBindsOnlyTheAddressGiven) {
  const uint16_t port = FreeLoopbackPort();
  // The game port comes from the folder's config, here a free loopback port, and --listen picks
  // the interface.
  WriteConfigPort(demo.Folder, port);
  d.Process = std::make_unique<TChildProcess>(BuiltProgram("NuvoClientDaemon"),
                                              std::vector<std::string>{"--listen", "127.0.0.2"}, demo.Folder);
  const std::string url = "http://127.0.0.2:" + std::to_string(port) + "/wclientdat/";
  ASSERT_TRUE(d.Process->WaitForLine([&](const std::string& l) { return l.find("微端部署地址: " + url) != std::string::npos; },
                                     kStartTimeout))
      << d.Process->Output();
  TWClientConnection conn(url);
  std::string sDir, sLib;
  ASSERT_TRUE(SplitCatalogueKey(demo.Maps[0].Key, sDir, sLib));
  const TWClientAnswer a = conn.Get(WClientTarget(demo.WClientPass, 3, sDir, sLib, ""), false);
  EXPECT_EQ(a.Error, "");
  EXPECT_EQ(a.Status, 200u);
  EXPECT_THROW(HttpGet(port, "/wclientdat/"), std::exception) << "127.0.0.1 is not bound";
}

// A datagram socket standing in for the service manager's notify socket.
class TNotifySocket {
 public:
  // Binds a datagram socket at `path`. The zeroed address keeps sun_path terminated, since at most
  // its size minus one bytes are copied. Throws if the socket or the bind fails.
  explicit TNotifySocket(const std::string& path) : FPath(path) {
    FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind " + path);
    // A 200 ms receive timeout makes recv return now and then, so Receive can check its deadline.
    timeval tv{0, 200000};
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // Unlinks the path so a later socket can bind there again.
  ~TNotifySocket() {
    close(FFd);
    unlink(FPath.c_str());
  }
  // Every message that arrives within `wait`, STATUS= ones left out (kept apart).
  void Receive(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    // A recv that times out or fails is skipped. A call can overrun `wait` by up to one timeout,
    // 200 ms.
    while (std::chrono::steady_clock::now() < end) {
      char buf[4096];
      const ssize_t n = recv(FFd, buf, sizeof buf, 0);
      if (n <= 0) continue;
      std::string m(buf, static_cast<size_t>(n));
      (m.rfind("STATUS=", 0) == 0 ? Status : States).push_back(m);
    }
  }
  // Non-STATUS messages and STATUS= messages, each kept in arrival order.
  std::vector<std::string> States, Status;

 private:
  std::string FPath;
  int FFd = -1;
};

TEST_F(DaemonOptionsRun, TellsTheServiceManagerReadyReloadingReadyStoppingInOrder) {
  TNotifySocket notify(dir.PathOf("notify.sock"));
  // The child takes the variable from this process's environment when it is started.
  setenv("NOTIFY_SOCKET", dir.PathOf("notify.sock").c_str(), 1);
  d = StartDaemonIn(demo.Folder, kStartTimeout);
  // Removed once the child has started, so later children of this process do not inherit it.
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(HttpGet(d.Port, "/wclientdat/x/1.html").Status, 404u);  // traffic for the status line
  // Collects the first READY before the reload.
  notify.Receive(1500ms);
  // SIGHUP makes the program reload. The wait starts at the current line count, so only a URL line
  // printed after the reload counts.
  d.Process->Signal(SIGHUP);
  ASSERT_TRUE(d.Process->WaitForLine([](const std::string& l) { return l.find("微端部署地址: ") != std::string::npos; },
                                     kStartTimeout, d.Process->Lines().size()));
  notify.Receive(300ms);
  d.Process->Signal(SIGTERM);
  EXPECT_EQ(d.Process->Wait(30s), std::optional<int>(0));
  notify.Receive(300ms);
  EXPECT_EQ(notify.States, (std::vector<std::string>{"READY=1", "RELOADING=1", "READY=1", "STOPPING=1"}));
  ASSERT_FALSE(notify.Status.empty());
  // The last status line must hold the counts left by the single 404 request above.
  EXPECT_NE(notify.Status.back().find("STATUS=请求: 0/错误：1/"), std::string::npos) << notify.Status.back();
}

// A metrics address another program holds: the health check would ask that program, so the start
// fails before any pass, and the line says why.
TEST_F(DaemonOptionsRun, AMetricsAddressThatCannotBeBoundIsAFailedStart) {
  // Binding port 0 lets the kernel choose a free loopback port. getsockname reads it back, and
  // listen keeps it held while the program tries it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // The game port is free, so only the metrics address can fail.
  WriteConfigPort(demo.Folder, FreeLoopbackPort());
  d.Process = std::make_unique<TChildProcess>(BuiltProgram("NuvoClientDaemon"),
                                              std::vector<std::string>{"--metrics", taken}, demo.Folder);
  EXPECT_EQ(d.Process->Wait(kStartTimeout), std::optional<int>(1)) << d.Process->Output();
  ::close(holder);
  const std::string all = d.Process->Output();
  EXPECT_NE(all.find("metrics " + taken + ": cannot listen: "), std::string::npos) << all;
  // The line naming the service URL never appears, because the start fails first.
  EXPECT_EQ(all.find("微端部署地址"), std::string::npos) << all;
}

// Nobody is there to start the service after a failed first pass: a failed start, told to the
// service manager with its reason.
TEST_F(DaemonOptionsRun, AFailedFirstPassEndsWithStatusOne) {
  // Only the game port needs setting, since the failure comes from the map list.
  WriteConfigPort(demo.Folder, FreeLoopbackPort());
  // A file that is there, but every read of it fails.
  WriteBytes(demo.Folder + "/MapList.txt", ReadFileBytes(demo.Folder + "/MapList.txt") + "\r\n/proc/self/mem\r\n");
  TNotifySocket notify(dir.PathOf("notify.sock"));
  setenv("NOTIFY_SOCKET", dir.PathOf("notify.sock").c_str(), 1);
  d.Process = std::make_unique<TChildProcess>(BuiltProgram("NuvoClientDaemon"), std::vector<std::string>{}, demo.Folder);
  unsetenv("NOTIFY_SOCKET");
  // Status 1 within the start timeout, with no signal sent.
  EXPECT_EQ(d.Process->Wait(kStartTimeout), std::optional<int>(1)) << d.Process->Output();
  notify.Receive(300ms);
  const std::string all = d.Process->Output();
  EXPECT_NE(all.find("] [Exception] TGameLib::Execute Error \n"), std::string::npos) << all;
  EXPECT_NE(all.find("] /proc/self/mem 加载失败: "), std::string::npos) << all;
  EXPECT_EQ(all.find("微端服务器启动完毕"), std::string::npos) << all;
  // Only STOPPING=1 reaches the notify socket, plus one status line that begins with the same
  // load-failure text as the log.
  EXPECT_EQ(notify.States, std::vector<std::string>{"STOPPING=1"}) << "never READY";
  ASSERT_EQ(notify.Status.size(), 1u);
  EXPECT_EQ(notify.Status[0].rfind("STATUS=/proc/self/mem 加载失败: ", 0), 0u) << notify.Status[0];
}

TEST_F(DaemonOptionsRun, WritesALinePerListedResourceNotStoredAndTheCount) {
  // Three entries that fail in different ways: a path with no file, a text file that is not a
  // library, and a real library given the wrong password.
  const std::string missing = demo.ClientDir + "/Data/Gone.jpk";
  const std::string notLibrary = demo.ClientDir + "/Data/Readme.txt";
  WriteBytes(notLibrary, "not a library");
  std::string jpk = ReadFileBytes(demo.Folder + "/JpkList.txt");
  const TDemoLibrary* wrong = nullptr;
  // The first library whose path contains .jpk gets its password replaced in the list.
  for (const TDemoLibrary& lib : demo.Libraries)
    if (!wrong && lib.Path.find(".jpk") != std::string::npos) wrong = &lib;
  ASSERT_NE(wrong, nullptr);
  const size_t at = jpk.find(wrong->Path + "|" + wrong->PassWord);
  ASSERT_NE(at, std::string::npos);
  // Replaces exactly the path|password text, so only that entry's password changes.
  jpk.replace(at, wrong->Path.size() + 1 + wrong->PassWord.size(), wrong->Path + "|not-the-password");
  jpk += "\n" + missing + "|x\n" + notLibrary + "|x\n";
  WriteBytes(demo.Folder + "/JpkList.txt", jpk);

  d = StartDaemonIn(demo.Folder, kStartTimeout);
  // Every demo resource plus the two appended entries. Three of these fail, so with, say, 10
  // listed the count line reads 7/10.
  const size_t listed = demo.Libraries.size() + demo.Maps.size() + demo.Wavs.size() + 2;
  const std::string all = d.Process->Output();
  for (const std::string& line : {wrong->Path + " (密码错误)", missing + " (文件不存在)", notLibrary + " (不是资源库文件)"})
    EXPECT_NE(all.find("] 未加载: " + line + "\n"), std::string::npos) << line << "\n" << all;
  EXPECT_NE(all.find("] 资源已加载 " + std::to_string(listed - 3) + "/" + std::to_string(listed) + "\n"), std::string::npos)
      << all;
  // After the pass's own lines, before the service starts.
  EXPECT_LT(all.find("微端资源加载完毕！"), all.find("未加载: "));
  EXPECT_LT(all.find("资源已加载 "), all.find("微端部署地址: "));
}

}  // namespace
