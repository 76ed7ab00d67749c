// What the reload and restart signals take from the files the operator edits: SIGHUP the four
// lists (the running service keeps its port, key and index table), SIGUSR1 Config.ini and the
// lists (a fresh service). A file that cannot be read leaves what was in memory, with one line.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/WClientProbe.h"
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

const auto kStartTimeout = 60s;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Reread : public ::testing::Test {
 protected:
  void SetUp() override { demo = WriteDemoData(dir.PathOf("demo"), 0); }
  void TearDown() override { ExpectCleanStop(d.Process.get()); }

  void SetSetup(const std::string& key, const std::string& value) const {
    TIniFile ini(demo.Folder + "/Config.ini");
    ini.WriteString("Setup", key, value);
    ini.UpdateFile();
  }
  // The request for map `i` with the key of `pass`.
  std::string MapTarget(size_t i, const std::string& pass) const {
    std::string sDir, sLib;
    EXPECT_TRUE(SplitCatalogueKey(demo.Maps[i].Key, sDir, sLib));
    return WClientTarget(pass, 3, sDir, sLib, "");
  }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const std::string& l : d.Process->Lines()) n += Has(l, part) ? 1 : 0;
    return n;
  }
  // Sends `sig` and waits for the service it leaves: every signal logs the address once more,
  // a reload at the end of its pass, a restart when the fresh service opens.
  void SignalAndWait(int sig) {
    const size_t before = Count("] 微端部署地址: ");
    d.Process->Signal(sig);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (Count("] 微端部署地址: ") == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(Count("] 微端部署地址: "), before) << d.Process->Output();
  }

  TempDir dir{false};
  TDemoData demo;
  TDaemonInstance d;
};

// {drop a list line, change Port, change WClientPass} × {SIGHUP, SIGUSR1}.
TEST_F(Reread, EachSignalTakesWhatItRereads) {
  enum class TEdit { DropLine, Port, Password };
  const struct {
    TEdit edit;
    int sig;
    bool taken;  // the edit is in effect after the signal
  } cases[] = {
      {TEdit::DropLine, SIGHUP, true},  {TEdit::DropLine, SIGUSR1, true}, {TEdit::Port, SIGHUP, false},
      {TEdit::Port, SIGUSR1, true},     {TEdit::Password, SIGHUP, false}, {TEdit::Password, SIGUSR1, true},
  };
  const std::string listed = "资源已加载 " + std::to_string(demo.Libraries.size() + demo.Maps.size() + demo.Wavs.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sig == SIGHUP ? "SIGHUP" : "SIGUSR1") + " after edit " + std::to_string(int(c.edit)));
    d = StartDaemonIn(demo.Folder, kStartTimeout);  // the folder as the demo wrote it, on a free port
    const uint16_t oldPort = d.Port;
    const uint16_t newPort = FreeLoopbackPort();
    const std::string newPass = "another-key";
    switch (c.edit) {
      case TEdit::DropLine: {
        std::vector<std::string> maps = ReadTextLines(demo.Folder + "/MapList.txt");
        maps.erase(maps.begin());
        WriteTextLines(demo.Folder + "/MapList.txt", maps);
        break;
      }
      case TEdit::Port: SetSetup("Port", std::to_string(newPort)); break;
      case TEdit::Password: SetSetup("WClientPass", newPass); break;
    }
    SignalAndWait(c.sig);

    const bool portMoved = c.edit == TEdit::Port && c.taken;
    const bool keyChanged = c.edit == TEdit::Password && c.taken;
    const uint16_t port = portMoved ? newPort : oldPort;
    const std::string pass = keyChanged ? newPass : demo.WClientPass;
    // Map 0 is the dropped one; map 1 stays listed in every case.
    const THttpReply kept = HttpGet(port, MapTarget(1, pass));
    EXPECT_EQ(kept.Status, 200u);
    EXPECT_FALSE(kept.Body.empty());
    const THttpReply first = HttpGet(port, MapTarget(0, pass));
    EXPECT_EQ(first.Status, 200u);
    EXPECT_EQ(first.Body.empty(), c.edit == TEdit::DropLine) << "a dropped line is served no more";
    if (c.edit == TEdit::DropLine) {
      EXPECT_EQ(Count(listed), 1u) << "the first pass only";
      EXPECT_EQ(Count("资源已加载 " + std::to_string(demo.Libraries.size() + demo.Maps.size() + demo.Wavs.size() - 1)),
                1u)
          << d.Process->Output();
    }
    if (c.edit == TEdit::Port) {
      const uint16_t idle = portMoved ? oldPort : newPort;
      EXPECT_THROW(HttpGet(idle, MapTarget(1, pass)), std::exception) << "nothing listens on " << idle;
      EXPECT_EQ(Count("] 微端部署地址: http://127.0.0.1:" + std::to_string(newPort) + "/wclientdat/"), portMoved ? 1u : 0u);
    }
    if (c.edit == TEdit::Password) {
      const std::string other = keyChanged ? demo.WClientPass : newPass;
      EXPECT_EQ(HttpGet(port, MapTarget(1, other)).Status, 404u) << "the other key is refused";
    }
    EXPECT_EQ(Count("] 微端服务器已停止.."), c.sig == SIGUSR1 ? 1u : 0u) << "a fresh service for SIGUSR1 only";
    EXPECT_EQ(Count("重新读取失败"), 0u);

    d.Process->Signal(SIGTERM);
    ASSERT_EQ(d.Process->Wait(30s), std::optional<int>(0)) << d.Process->Output();
    demo = WriteDemoData(demo.Folder, 0);  // undo the edit
  }
}

// A restart whose load pass fails (a newly listed file cannot be read) still brings the fresh
// service, with the new key and the catalogue the failed pass left in place.
TEST_F(Reread, ARestartWhosePassFailsStillBringsTheFreshService) {
  d = StartDaemonIn(demo.Folder, kStartTimeout);
  std::vector<std::string> maps = ReadTextLines(demo.Folder + "/MapList.txt");
  maps.push_back("/proc/self/mem");
  WriteTextLines(demo.Folder + "/MapList.txt", maps);
  SetSetup("WClientPass", "another-key");
  SignalAndWait(SIGUSR1);
  EXPECT_EQ(Count("/proc/self/mem 加载失败: "), 1u) << d.Process->Output();
  EXPECT_EQ(Count("] 微端服务器已停止.."), 1u);
  const THttpReply r = HttpGet(d.Port, MapTarget(0, "another-key"));
  EXPECT_EQ(r.Status, 200u);
  EXPECT_FALSE(r.Body.empty()) << "the catalogue before the failed pass";
  EXPECT_EQ(HttpGet(d.Port, MapTarget(0, demo.WClientPass)).Status, 404u) << "the old key is gone";
}

// A file that cannot be read at the signal leaves what was read before, and says so in one line.
TEST_F(Reread, AFileThatCannotBeReadKeepsWhatWasInMemory) {
  const struct {
    std::string file;
    int sig;
  } cases[] = {{"MapList.txt", SIGHUP}, {"MapList.txt", SIGUSR1}, {"Config.ini", SIGUSR1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (c.sig == SIGHUP ? " SIGHUP" : " SIGUSR1"));
    d = StartDaemonIn(demo.Folder, kStartTimeout);
    const std::string path = demo.Folder + "/" + c.file;
    fs::rename(path, path + ".kept");
    fs::create_symlink("/proc/self/mem", path);  // opens, and every read fails
    SignalAndWait(c.sig);
    EXPECT_EQ(Count("] 重新读取失败，沿用内存中的内容: "), 1u) << d.Process->Output();
    EXPECT_EQ(Count(c.file), 1u) << "the line names the file\n" << d.Process->Output();
    const THttpReply r = HttpGet(d.Port, MapTarget(0, demo.WClientPass));
    EXPECT_EQ(r.Status, 200u) << "the port and key of Config.ini as read before";
    EXPECT_FALSE(r.Body.empty()) << "the map list as read before";
    d.Process->Signal(SIGTERM);
    ASSERT_EQ(d.Process->Wait(30s), std::optional<int>(0)) << d.Process->Output();
    fs::remove(path);
    fs::rename(path + ".kept", path);
  }
}

}  // namespace
