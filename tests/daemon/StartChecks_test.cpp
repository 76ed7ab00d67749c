// What the headless program finds before it serves: the address it announces, the addresses that
// end a start before the load pass, the line for a folder without Config.ini, and --check.
#include <utility>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/WClientProbe.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"
#include "support/ChildProcess.h"
#include "support/DaemonInstance.h"
#include "support/DemoData.h"
#include "support/HttpClient.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace net = boost::asio;

const auto kStartTimeout = 60s;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void SetSetup(const std::string& folder, const std::string& key, const std::string& value) {
  TIniFile ini(folder + "/Config.ini");
  ini.WriteString("Setup", key, value);
  ini.UpdateFile();
}

// A port held open on 127.0.0.1 for as long as the object lives.
struct THeldPort {
  net::io_context Io;
  // Io is declared before Acceptor because members are built in declaration order and the acceptor
  // needs it. Port 0 lets the system pick a free port, and this acceptor constructor opens, binds
  // and listens, so the port counts as taken from construction onward.
  net::ip::tcp::acceptor Acceptor{Io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
  uint16_t Port() const { return Acceptor.local_endpoint().port(); }
};

// EXPECT_TRUE only records a failed split and the target is still built, so a bad key shows up as
// a failed check rather than ending the test here.
std::string MapTarget(const TDemoData& demo) {
  std::string sDir, sLib;
  EXPECT_TRUE(SplitCatalogueKey(demo.Maps[0].Key, sDir, sLib));
  return WClientTarget(demo.WClientPass, 3, sDir, sLib, "");
}

class StartChecks : public ::testing::Test {
 protected:
  void SetUp() override { demo = WriteDemoData(dir.PathOf("demo"), 0); }

  TempDir dir{false};
  TDemoData demo;
};

// The address line names something an operator on the machine can open: the loopback address for
// every interface, an IPv6 address in brackets.
TEST_F(StartChecks, TheAnnouncedAddressCanBeOpened) {
  const struct {
    std::vector<std::string> args;
    std::string host;
  } cases[] = {
      {{}, "127.0.0.1"},
      {{"--listen", "0.0.0.0"}, "127.0.0.1"},
      {{"--listen", "::1"}, "[::1]"},
      {{"--listen", "::"}, "[::1]"},
  };
  // Probe for IPv6: open a v6 socket and bind it to ::1 on port 0. An error at either step leaves
  // noIpv6 set, and the bracketed cases are then skipped.
  net::io_context io;
  net::ip::tcp::acceptor probe(io);
  boost::system::error_code noIpv6;
  probe.open(net::ip::tcp::v6(), noIpv6);
  if (!noIpv6) probe.bind({net::ip::make_address("::1"), 0}, noIpv6);
  for (const auto& c : cases) {
    if (noIpv6 && c.host == "[::1]") continue;  // a host without IPv6
    // Each case gets its own free port, written to Config.ini before the child starts, because the
    // program reads the port at start.
    const uint16_t port = FreeLoopbackPort();
    WriteConfigPort(demo.Folder, port);
    TChildProcess p(BuiltProgram("NuvoClientDaemon"), c.args, demo.Folder);
    const std::optional<std::string> line =
        p.WaitForLine([](const std::string& l) { return Has(l, "微端部署地址: "); }, kStartTimeout);
    ASSERT_TRUE(line) << p.Output();
    const std::string url = "http://" + c.host + ":" + std::to_string(port) + "/wclientdat/";
    EXPECT_EQ(line->substr(line->find("微端部署地址: ")), "微端部署地址: " + url) << c.host;
    // Fetching a map through the announced URL is what proves the address can be opened, not just
    // printed.
    TWClientConnection conn(url);
    const TWClientAnswer a = conn.Get(MapTarget(demo), false);
    EXPECT_EQ(a.Error, "") << url;
    EXPECT_EQ(a.Status, 200u) << url;
    EXPECT_FALSE(a.Body.empty()) << url;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(30s), std::optional<int>(0)) << p.Output();
  }
}

// An address the program cannot have ends the start with status 1 before the load pass begins.
TEST_F(StartChecks, AnAddressThatCannotBeHadEndsTheStartBeforeThePass) {
  // The held port stays bound for the whole test and is the taken address in every case that names
  // heldPort.
  THeldPort held;
  const std::string heldPort = std::to_string(held.Port());
  const struct {
    std::string name;
    bool gameHeld;  // the game port is the held one
    // args and line take the game port as an argument, so each case can refer to a port that is
    // only chosen inside the loop.
    std::function<std::vector<std::string>(const std::string& game)> args;
    std::function<std::string(const std::string& game)> line;
  } cases[] = {
      {"game port taken", true, [](const std::string&) { return std::vector<std::string>{}; },
       [](const std::string& game) { return "] 微端服务器启动异常！[port " + game + ": "; }},
      {"metrics on the game port", false,
       [](const std::string& game) { return std::vector<std::string>{"--metrics", "127.0.0.1:" + game}; },
       [](const std::string& game) { return "metrics 127.0.0.1:" + game + ": that is the game port"; }},
      {"admin on the game port", false,
       [](const std::string& game) { return std::vector<std::string>{"--admin", "127.0.0.1:" + game}; },
       [](const std::string& game) { return "admin 127.0.0.1:" + game + ": that is the game port"; }},
      {"metrics taken", false,
       [&](const std::string&) { return std::vector<std::string>{"--metrics", "127.0.0.1:" + heldPort}; },
       [&](const std::string&) { return "metrics 127.0.0.1:" + heldPort + ": cannot listen: "; }},
      {"admin taken", false,
       [&](const std::string&) { return std::vector<std::string>{"--admin", "127.0.0.1:" + heldPort}; },
       [&](const std::string&) { return "admin 127.0.0.1:" + heldPort + ": cannot listen: "; }},
  };
  for (const auto& c : cases) {
    // Only the game-port-taken case uses the held port for the game. The others use a free one, so
    // each case meets only the fault it sets up.
    const std::string game = c.gameHeld ? heldPort : std::to_string(FreeLoopbackPort());
    SetSetup(demo.Folder, "Port", game);
    TChildProcess p(BuiltProgram("NuvoClientDaemon"), c.args(game), demo.Folder);
    // No SIGTERM is sent, so a program that keeps running instead of exiting with status 1 fails
    // here at the timeout.
    EXPECT_EQ(p.Wait(kStartTimeout), std::optional<int>(1)) << c.name << "\n" << p.Output();
    const std::string all = p.Output();
    EXPECT_TRUE(Has(all, c.line(game))) << c.name << "\n" << all;
    // None of the load-pass, address or console lines may appear; their absence shows the start
    // ended before the pass.
    EXPECT_FALSE(Has(all, "准备加载")) << c.name << ": no pass began\n" << all;
    EXPECT_FALSE(Has(all, "微端部署地址")) << c.name << "\n" << all;
    EXPECT_FALSE(Has(all, "浏览器控制台")) << c.name << "\n" << all;
  }
}

// One line says the defaults are used, whether or not the default port can then be had.
TEST_F(StartChecks, AFolderWithoutConfigIniSaysOnceThatTheDefaultsAreUsed) {
  // With settings false the folder is empty and the defaults apply, but the default port may be
  // taken. That is why the wait also accepts the start-failure line.
  for (const bool settings : {true, false}) {
    TempDir folder(false);
    if (settings) WriteConfigPort(folder.Path(), FreeLoopbackPort());
    TChildProcess p(BuiltProgram("NuvoClientDaemon"), {}, folder.Path());
    ASSERT_TRUE(p.WaitForLine([](const std::string& l) { return Has(l, "微端部署地址: ") || Has(l, "启动异常"); },
                              kStartTimeout))
        << p.Output();
    // SIGTERM is sent only while the child runs. The exit status is not checked, since a start
    // that failed has already exited.
    if (p.Running()) p.Signal(SIGTERM);
    p.Wait(30s);
    size_t said = 0;
    // The line must appear once when Config.ini is absent and never when it exists.
    for (const std::string& l : p.Lines()) said += Has(l, "] 未找到 Config.ini，使用默认设置") ? 1 : 0;
    EXPECT_EQ(said, settings ? 0u : 1u) << p.Output();
  }
}

// Every file below `root` with its size and modification time: what a check must leave alone.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const std::string& root) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
  // Directories are recorded with size 0 but with their modification time, so adding or removing
  // an entry inside one still changes the snapshot.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    files[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
  }
  return files;
}

// --check on the demo and on one fault at a time: each fault is named in the operator's words and
// makes the status 1; nothing is served and no file is written or changed.
TEST_F(StartChecks, CheckNamesEveryFaultAStartWouldMeetAndWritesNothing) {
  // The missing path is never created, while notLibrary is real text placed inside the client Data
  // folder.
  const std::string missing = demo.ClientDir + "/Data/Gone.wzl";
  const std::string notLibrary = demo.ClientDir + "/Data/Readme.txt";
  WriteFileAtomic(notLibrary, "not a library");
  // The first library whose path contains .jpk is the one given a wrong password. The ASSERT stops
  // the test if the demo has none.
  const TDemoLibrary* jpk = nullptr;
  for (const TDemoLibrary& lib : demo.Libraries)
    if (!jpk && lib.Path.find(".jpk") != std::string::npos) jpk = &lib;
  ASSERT_NE(jpk, nullptr);
  const std::string folder = demo.Folder;
  // append reads a list, adds one line at the end and writes the whole list back.
  const auto append = [&folder](const std::string& list, const std::string& line) {
    std::vector<std::string> lines = ReadTextLines(folder + "/" + list);
    lines.push_back(line);
    WriteTextLines(folder + "/" + list, lines);
  };
  THeldPort held;
  struct TCase {
    std::string name;
    std::function<void()> fault;  // on the demo folder, whose Port is free
    std::vector<std::string> lines;  // each in the output
    std::vector<std::string> args = {};
    int problems = 1;  // lines besides the count and the verdict; -1 where the default port 8800 may be taken
  };
  const std::string emptyDir = dir.PathOf("empty");
  fs::create_directories(emptyDir);
  // Cases without a count default to one problem. In the out-of-range case, 4464 is 70000 minus
  // 65536, the value left in 16 bits.
  const std::vector<TCase> cases = {
      {"the demo", [] {}, {"资源已加载 15/15"}, {}, 0},
      {"a listed file missing", [&] { append("WzlList.txt", missing); }, {"未加载: " + missing + " (文件不存在)"}},
      {"a wrong JPK password", [&] { append("JpkList.txt", jpk->Path + "|not-the-password"); },
       {"未加载: " + jpk->Path + " (密码错误)"}},
      {"a file that is no library", [&] { append("WzlList.txt", notLibrary); },
       {"未加载: " + notLibrary + " (不是资源库文件)"}},
      {"a listed file that cannot be read", [&] { append("MapList.txt", "/proc/self/mem"); },
       {"未加载: /proc/self/mem (无法读取: "}},
      {"a list file that cannot be read",
       [&] {
         // The list path still exists but points at a file whose reads fail, so the fault is an
         // unreadable list rather than a missing one.
         fs::remove(folder + "/WavList.txt");
         fs::create_symlink("/proc/self/mem", folder + "/WavList.txt");
       },
       {"无法读取: ", "WavList.txt"}},
      {"a port out of range", [&] { SetSetup(folder, "Port", "70000"); }, {"Config.ini: Port=70000 超出 1-65535，实际为 4464"}},
      {"a port that is no number", [&] { SetSetup(folder, "Port", "88OO"); }, {"Config.ini: Port=88OO 不是端口号，将使用 8800"}, {}, -1},
      {"a port taken", [&] { SetSetup(folder, "Port", std::to_string(held.Port())); },
       {"微端服务器启动异常！[port " + std::to_string(held.Port()) + ": "}},
      {"metrics on the game port", [] {}, {": that is the game port"}, {"--metrics", "127.0.0.1:GAME"}},
      {"an empty client folder", [&] { SetSetup(folder, "SearchDir", emptyDir); }, {"SearchDir 目录为空: " + emptyDir}},
      {"no client folder", [&] { SetSetup(folder, "SearchDir", dir.PathOf("nowhere")); },
       {"SearchDir 目录不存在: " + dir.PathOf("nowhere")}},
      {"no client folder set", [&] { SetSetup(folder, "SearchDir", ""); }, {"Config.ini: SearchDir 未设置，列出的文件都无法被请求"}},
      {"a file outside the client folder", [&] { append("MapList.txt", folder + "/JpkList.txt"); },
       {"无法请求: " + folder + "/JpkList.txt (不在 SearchDir 之下)"}},
      {"a Config.ini that cannot be read",
       [&] {
         fs::remove(folder + "/Config.ini");
         fs::create_symlink("/proc/self/mem", folder + "/Config.ini");
       },
       {"无法读取: ", "Config.ini"}, {}, -1},
      {"no Config.ini", [&] { fs::remove(folder + "/Config.ini"); },
       {"未找到 Config.ini，使用默认设置", "Config.ini: SearchDir 未设置"}, {}, -1},
  };
  // A pristine copy of the demo folder. It lies under dir.Path(), so Snapshot also checks that the
  // check leaves it alone.
  const std::string saved = dir.PathOf("saved");
  fs::copy(folder, saved, fs::copy_options::recursive);
  for (const TCase& c : cases) {
    // The folder is removed before copying back, because a recursive copy onto existing files
    // fails without an overwrite option. This also keeps faults from piling up across cases.
    fs::remove_all(folder);
    fs::copy(saved, folder, fs::copy_options::recursive);
    // The free game port is written before the fault, so cases that set Port themselves overwrite
    // it.
    const std::string game = std::to_string(FreeLoopbackPort());
    SetSetup(folder, "Port", game);
    c.fault();
    // The snapshot is taken after the fault is applied, so only writes made by the check itself
    // can differ.
    const auto before = Snapshot(dir.Path());
    std::vector<std::string> args = {"--check", "--dir", folder};
    for (const std::string& a : c.args) args.push_back(a == "127.0.0.1:GAME" ? "127.0.0.1:" + game : a);
    const TRunResult r = RunProgram(BuiltProgram("NuvoClientDaemon"), args, dir.Path(), kStartTimeout);
    std::string all;
    for (const std::string& l : r.Lines) all += l + "\n";
    // Only the demo case has no fault and must pass with status 0.
    const bool good = c.name == "the demo";
    EXPECT_EQ(r.Status, good ? 0 : 1) << c.name << "\n" << all;
    ASSERT_FALSE(r.Lines.empty()) << c.name;
    // rfind with position 0 returns 0 only when the last line starts with the verdict prefix.
    EXPECT_EQ(r.Lines.back().rfind(good ? "检查通过: " : "检查未通过: ", 0), 0u) << c.name << "\n" << all;
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(all, line)) << c.name << ": " << line << "\n" << all;
    // Exactly the fault: the other lines are the count and the verdict.
    if (c.problems >= 0) {
      // For example, a listed file missing gives 1 problem line plus the count and the verdict, 3
      // lines in all.
      EXPECT_EQ(r.Lines.size(), size_t(c.problems) + 2) << c.name << "\n" << all;
    }
    // Map equality compares every path with its size and modification time.
    EXPECT_EQ(Snapshot(dir.Path()), before) << c.name << ": a check changes no file";
  }
}

}  // namespace

namespace {

// Beside the running instance of its folder, --check counts the addresses that instance holds as
// its own (a reload or restart takes them over); the same port held by another folder's instance
// stays a problem.
TEST_F(StartChecks, CheckBesideTheRunningInstanceOfItsFolderPasses) {
  const std::string other = dir.PathOf("other");
  fs::copy(demo.Folder, other, fs::copy_options::recursive);
  const std::string metrics = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  TDaemonInstance running = StartDaemonIn(demo.Folder, kStartTimeout, {"--metrics", metrics});
  // The copied folder is given the running instance's game port, so its check meets a port held by
  // another folder's instance.
  WriteConfigPort(other, running.Port);
  const struct {
    std::string folder;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {demo.Folder, 0, {"端口 " + std::to_string(running.Port) + " 由本目录正在运行的实例使用",
                        "metrics " + metrics + ": in use by the instance running in this folder", "检查通过: "}},
      {other, 1, {"微端服务器启动异常！[port " + std::to_string(running.Port) + ": ", "metrics " + metrics + ": cannot listen: ",
                  "检查未通过: 2 个问题"}},
  };
  for (const auto& c : cases) {
    // Both checks ask for the metrics address the running instance already holds.
    const TRunResult r = RunProgram(BuiltProgram("NuvoClientDaemon"), {"--check", "--dir", c.folder, "--metrics", metrics},
                                    dir.Path(), kStartTimeout);
    std::string all;
    for (const std::string& l : r.Lines) all += l + "\n";
    EXPECT_EQ(r.Status, c.status) << c.folder << "\n" << all;
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(all, line)) << c.folder << ": " << line << "\n" << all;
  }
  // The running instance is stopped here, since this fixture's TearDown stops nothing.
  ExpectCleanStop(running.Process.get());
}

}  // namespace
