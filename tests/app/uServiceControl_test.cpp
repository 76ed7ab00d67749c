/*
 * Drives TServiceControl over the demo installation written into the test directory: the start
 * sequence, the stop, start, unload and reload commands, failed passes and failed starts, and the
 * overrides. Each test checks what the view callbacks show, which lines the log queue holds and
 * what the game port answers. A derived fixture opens TMetricsListener beside the service and
 * checks the health answers and the metrics text, which ParsePromText checks the way a scraper
 * would. The tests read shared globals such as g_boStart, g_nDataMemory and the lists directly,
 * and edit g_MapList under g_ConfigLock as the window thread would. Start and failure results may
 * come from the loader thread, so tests wait on the recorder's condition variable instead of
 * sleeping.
 */
#include "app/MetricsListener.h"
#include "app/uServiceControl.h"

#include <utility>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "catalogue/uGameLib.h"
#include "formats/MD5.h"
#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "service/RequestToken.h"
#include "service/ServiceState.h"
#include "settings/TarnShare.h"
#include "support/DemoData.h"
#include "support/HttpClient.h"
#include "support/LogLines.h"
#include "support/PromText.h"
#include "support/SharedStateTest.h"

namespace {

using namespace std::chrono_literals;
using TPanels = std::tuple<std::string, std::string, std::string>;

// What the service control shows, recorded from whichever thread shows it.
class TRecordedView {
 public:
  // Every callback takes FLock because the service control may call it from the loader thread as
  // well as the test's thread. Only start and failure results notify, since those are the only
  // things the tests wait for.
  TServiceView View() {
    TServiceView v;
    v.SetPanels = [this](const std::string& a, const std::string& b, const std::string& c) {
      std::lock_guard hold(FLock);
      FPanels.emplace_back(a, b, c);
    };
    // Labels are converted with Utf8FromAnsi so the tests can compare them with UTF-8 literals.
    v.ShowLabel = [this](const std::string& s) {
      std::lock_guard hold(FLock);
      FLabels.push_back(Utf8FromAnsi(s));
    };
    v.ServiceStarted = [this](bool started) {
      std::lock_guard hold(FLock);
      FStarts.push_back(started);
      FChanged.notify_all();
    };
    // Only whether the service was still running when the pass failed is kept; the message is
    // ignored.
    v.PassFailed = [this](bool running, const std::string&) {
      std::lock_guard hold(FLock);
      FFailures.push_back(running);
      FChanged.notify_all();
    };
    return v;
  }
  // Waits for the first failed pass; false when none comes.
  bool WaitFailure(bool& running) {
    std::unique_lock hold(FLock);
    // The predicate form returns false after 20 s if no failure was recorded. Only the first
    // failure is reported, even if more have come by then.
    if (!FChanged.wait_for(hold, 20s, [&] { return !FFailures.empty(); })) return false;
    running = FFailures.front();
    return true;
  }
  // Waits for the n-th start result (1-based); false when it does not come.
  bool WaitStart(size_t n, bool& started) {
    std::unique_lock hold(FLock);
    // Results accumulate over the whole test, so n counts every start so far. For example, a start
    // after FormCreate and then one after LibLoadok make the reload's result WaitStart(3, …), read
    // from FStarts[2].
    if (!FChanged.wait_for(hold, 20s, [&] { return FStarts.size() >= n; })) return false;
    started = FStarts[n - 1];
    return true;
  }
  TPanels LastPanels() {
    std::lock_guard hold(FLock);
    // Returns an empty tuple when nothing has been shown yet.
    return FPanels.empty() ? TPanels{} : FPanels.back();
  }
  std::vector<TPanels> Panels() {
    std::lock_guard hold(FLock);
    return FPanels;
  }
  std::string LastLabel() {
    std::lock_guard hold(FLock);
    return FLabels.empty() ? std::string() : FLabels.back();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TPanels> FPanels;
  std::vector<std::string> FLabels;
  // One entry per ServiceStarted or PassFailed call, in call order.
  std::vector<bool> FStarts, FFailures;
};

// Every queued log line so far, without the "[date time] " prefix, kept across drains.
class TLog {
 public:
  // Each call drains the queue and appends what it finds. Lines therefore survive earlier Has or
  // Count calls, and a line queued twice is counted twice.
  const std::vector<std::string>& Lines() {
    for (std::string& line : DrainLogQueue()) FLines.push_back(std::move(line));
    return FLines;
  }
  bool Has(const std::string& line) {
    const auto& all = Lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Counts exact whole-line matches only; a line that merely contains the text is not counted.
  size_t Count(const std::string& line) {
    const auto& all = Lines();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }

 private:
  std::vector<std::string> FLines;
};

// The demo installation in the test's directory, served on a free port.
class ServiceControlTest : public SharedStateTest {
 protected:
  // The port is chosen before WriteDemoData, so the Config.ini it writes names that port.
  void SetUp() override {
    SharedStateTest::SetUp();
    port = FreeLoopbackPort();
    demo = WriteDemoData(FDir.Path(), port);
    // The start sequence strips the separators an operator may leave after the directory.
    TIniFile ini("./Config.ini");
    // Test 696 expects g_sSearchDir to equal demo.ClientDir with the trailing "//" gone.
    ini.WriteString("Setup", "SearchDir", demo.ClientDir + "//");
    // Writes the changed key back to the file, so FormCreate reads the edited Config.ini.
    ini.UpdateFile();
  }

  std::string MapTarget() const {
    // The request token is the map's client path encrypted with the MD5 hash of the client
    // password, as a game client builds it. The same target checks whether the game port answers.
    return "/wclientdat/" + SimpleEnStringMsg("map\\mir|0.map", MD5String(demo.WClientPass)) + "/3.html";
  }
  std::string Port() const { return std::to_string(port); }

  uint16_t port = 0;
  TDemoData demo;
  TRecordedView view;
  TLog log;
};

TEST_F(ServiceControlTest, StartSequenceLoadsTheCatalogueThenStartsTheService) {
  TServiceControl control(view.View());
  control.FormCreate();
  // The first panels are shown before any pass runs: no port, starting, no memory figure.
  EXPECT_EQ(view.Panels().front(), (TPanels{"[-]", "启动中", "[-]"}));
  EXPECT_EQ(g_sSearchDir, demo.ClientDir);
  EXPECT_EQ(g_nServerPort, port);
  bool started = false;
  ASSERT_TRUE(view.WaitStart(1, started));
  EXPECT_TRUE(started);
  EXPECT_TRUE(g_boStart);

  const auto& lines = log.Lines();
  // at gives a line's position, or lines.size() when the line is absent. Comparing against end
  // therefore proves the line is present, and the comparisons before it fix the order.
  const auto at = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) - lines.begin(); };
  const auto end = static_cast<ptrdiff_t>(lines.size());
  EXPECT_LT(at("程序更新:v2.1 2024/7/2"), at("程序开发:WWW.NUVOCLIENT.EXAMPLE"));
  EXPECT_LT(at("程序开发:WWW.NUVOCLIENT.EXAMPLE"), at("程序名称:微端服务器(IIS+HTTP)"));
  EXPECT_LT(at("程序名称:微端服务器(IIS+HTTP)"), end);
  EXPECT_LT(at("微端资源加载完毕！"), at("微端服务器启动完毕！[" + Port() + "]"));
  // The deployment address line must come immediately after the started line.
  EXPECT_EQ(at("微端服务器启动完毕！[" + Port() + "]") + 1,
            at("微端部署地址: http://127.0.0.1:" + Port() + "/wclientdat/"));
  // Once started, the panels show the port, the running state and the memory figure.
  EXPECT_EQ(view.LastPanels(), (TPanels{Port(), "运行中", MegabytesText()}));
  EXPECT_EQ(view.LastLabel(), "微端资源加载完毕！");
  EXPECT_EQ(MainCaption(), "Ostrel引擎微端服务器【演示微端】");

  THttpReply map = HttpGet(port, MapTarget());
  EXPECT_EQ(map.Status, 200u);
  EXPECT_FALSE(map.Body.empty());
}

TEST_F(ServiceControlTest, StopStartUnloadAndLoadCommands) {
  TServiceControl control(view.View());
  control.FormCreate();
  bool started = false;
  ASSERT_TRUE(view.WaitStart(1, started) && started);

  // StopService acts before returning: the service object is released and the port closed, so the
  // next connection fails.
  control.StopService();
  EXPECT_FALSE(g_boStart);
  EXPECT_EQ(control.NuvoClientServer(), nullptr);
  EXPECT_EQ(view.LastPanels(), (TPanels{"----", "已停止", MegabytesText()}));
  EXPECT_THROW(HttpGet(port, MapTarget()), std::exception);
  // A second stop logs nothing more, so the stopped line is still counted once.
  control.StopService();  // nothing to stop
  EXPECT_EQ(log.Count("微端服务器已停止.."), 1u);

  // After a stop, the start command creates a new service object rather than reopening the old
  // one.
  EXPECT_TRUE(control.LibLoadok());  // the start command: a new service object
  EXPECT_TRUE(g_boStart);
  EXPECT_NE(control.NuvoClientServer(), nullptr);
  EXPECT_EQ(HttpGet(port, MapTarget()).Status, 200u);

  control.UnloadResources();
  EXPECT_FALSE(g_boStart);
  EXPECT_EQ(log.Count("微端服务器已停止.."), 2u);
  EXPECT_TRUE(log.Has("卸载资源完毕.."));
  EXPECT_EQ(view.LastLabel(), "微端服务器停止，卸载资源完毕....");
  // Unloading empties the catalogue, so a map it held reads as an empty buffer.
  EXPECT_EQ(control.GameLib()->GetMapBuff("\\map\\mir\\0.map"), "");

  control.LoadResources();  // the pass ends by starting the service again
  // Start results so far are FormCreate's and LibLoadok's, so the reload's start is the third.
  ASSERT_TRUE(view.WaitStart(3, started));
  EXPECT_TRUE(started);
  EXPECT_NE(control.GameLib()->GetMapBuff("\\map\\mir\\0.map"), "");
  EXPECT_EQ(HttpGet(port, MapTarget()).Status, 200u);
}

TEST_F(ServiceControlTest, ReloadKeepsTheRunningServiceObject) {
  TServiceControl control(view.View());
  control.FormCreate();
  bool started = false;
  ASSERT_TRUE(view.WaitStart(1, started) && started);
  const auto running = control.NuvoClientServer();
  control.LoadResources();
  ASSERT_TRUE(view.WaitStart(2, started));
  EXPECT_TRUE(started);
  // A reload reopens the object that was already running instead of replacing it.
  EXPECT_EQ(control.NuvoClientServer(), running);
  EXPECT_EQ(log.Count("微端服务器启动完毕！[" + Port() + "]"), 2u) << "Open runs again on the same object";
}

TEST_F(ServiceControlTest, AFailedReloadIsReportedWhileTheServiceGoesOnServing) {
  TServiceControl control(view.View());
  control.FormCreate();
  bool started = false;
  ASSERT_TRUE(view.WaitStart(1, started) && started);
  // The memory figure of the catalogue being served before the failing pass.
  const uint64_t served = g_nDataMemory;
  {
    std::lock_guard hold(g_ConfigLock);
    // Edited under g_ConfigLock because the loader thread copies the lists under it.
    g_MapList.push_back("/proc/self/mem");  // listed and present, but no read of it succeeds
  }
  control.LoadResources();
  bool running = false;
  ASSERT_TRUE(view.WaitFailure(running));
  // true means the service was still running when the failure was reported.
  EXPECT_TRUE(running);
  EXPECT_EQ(g_nDataMemory, served) << "the figure of the catalogue served, not of the failed pass";
  EXPECT_EQ(HttpGet(port, MapTarget()).Status, 200u);
}

TEST_F(ServiceControlTest, AFailedStartIsReportedAndShownStoppedAndTheStartCommandRetries) {
  namespace net = boost::asio;
  net::io_context io;
  // Holding the game port before FormCreate makes Open fail. The acceptor sits in a unique_ptr so
  // it can be released partway through the test.
  auto holder = std::make_unique<net::ip::tcp::acceptor>(
      io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  TServiceControl control(view.View());
  control.FormCreate();
  bool started = true;
  ASSERT_TRUE(view.WaitStart(1, started));
  EXPECT_FALSE(started);
  EXPECT_FALSE(g_boStart);
  EXPECT_EQ(view.LastPanels(), (TPanels{"----", "已停止", MegabytesText()}));
  // The deployment address line is still logged on a failed start, as the bare label with nothing
  // after it.
  EXPECT_TRUE(log.Has("微端部署地址: "));
  EXPECT_FALSE(log.Has("微端服务器启动完毕！[" + Port() + "]"));
  // A failed start keeps its service object, which the retry below reuses.
  const auto failed = control.NuvoClientServer();
  ASSERT_NE(failed, nullptr);

  // Once the port is free, the start command retries Open on the kept object.
  holder.reset();
  EXPECT_TRUE(control.LibLoadok());
  EXPECT_EQ(control.NuvoClientServer(), failed) << "the start command retries Open on the same object";
  EXPECT_TRUE(log.Has("微端服务器启动完毕！[" + Port() + "]"));
  EXPECT_EQ(HttpGet(port, MapTarget()).Status, 200u);
}

TEST_F(ServiceControlTest, TheRetryOfAFailedStartTakesThePortAsItStandsNow) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::acceptor holder(io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  TServiceControl control(view.View());
  control.FormCreate();
  bool started = true;
  ASSERT_TRUE(view.WaitStart(1, started));
  ASSERT_FALSE(started);

  // The operator picks another port in the settings dialog and gives the start command.
  net::ip::tcp::acceptor probe(io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const uint16_t other = probe.local_endpoint().port();
  probe.close();
  // Writing g_nServerPort is what the settings dialog does. The retry reads the port at that
  // moment, not the one the failed start used.
  g_nServerPort = other;
  EXPECT_TRUE(control.LibLoadok());
  EXPECT_TRUE(log.Has("微端服务器启动完毕！[" + std::to_string(other) + "]"));
  EXPECT_EQ(HttpGet(other, MapTarget()).Status, 200u);
}

TEST_F(ServiceControlTest, ClosingWhileThePassRunsEndsCleanlyAndCommandsDoNothingAfterwards) {
  TServiceControl control(view.View());
  control.FormCreate();
  // FormDestroy comes right after FormCreate, while the first pass may still be running. From then
  // on there is no catalogue or service object, so every command is a no-op and LibLoadok returns
  // false.
  control.FormDestroy();
  EXPECT_EQ(control.GameLib(), nullptr);
  EXPECT_EQ(control.NuvoClientServer(), nullptr);
  EXPECT_FALSE(g_boStart);
  EXPECT_FALSE(control.LibLoadok());
  control.StopService();
  control.UnloadResources();
  control.LoadResources();
  EXPECT_EQ(control.NuvoClientServer(), nullptr);
}

// The metrics listener beside the service, on a port of its own.
class MetricsListenerTest : public ServiceControlTest {
 protected:
  void OpenMetrics(const TServiceControl& control) {
    metrics = std::make_unique<TMetricsListener>(control);
    // Port "0" lets the system choose; BoundPort reports the port chosen.
    ASSERT_EQ(metrics->Open("127.0.0.1", "0"), 0);
  }
  unsigned Health() { return HttpGet(metrics->BoundPort(), "/healthz").Status; }
  std::map<std::string, double> Scrape() {
    const THttpReply r = HttpGet(metrics->BoundPort(), "/metrics");
    EXPECT_EQ(r.Status, 200u);
    // Scrape fails the test on a wrong status or content type, and ParsePromText throws on
    // malformed text.
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return ParsePromText(r.Body);
  }
  // The scrape once `responses` responses are counted: a response is counted once its last bytes
  // are written, which may come just after the client has read them.
  std::map<std::string, double> ScrapeAfter(double responses) {
    auto m = Scrape();
    // Polls up to 100 times, 20 ms apart (about 2 s), and returns the last scrape even if the
    // count never got there.
    for (int i = 0; i < 100 && m.at("nuvo_request_duration_seconds_count") < responses; ++i) {
      std::this_thread::sleep_for(20ms);
      m = Scrape();
    }
    return m;
  }

  std::unique_ptr<TMetricsListener> metrics;
};

TEST_F(MetricsListenerTest, HealthIs200WhileTheServiceIsStartedAnd503Otherwise) {
  TServiceControl control(view.View());
  // The listener is opened before FormCreate, so its first health answer comes before any service
  // exists.
  OpenMetrics(control);
  EXPECT_EQ(Health(), 503u) << "no service before the first pass ends";
  control.FormCreate();
  bool started = false;
  ASSERT_TRUE(view.WaitStart(1, started) && started);
  EXPECT_EQ(Health(), 200u);
  // "?all" is the strict form, which asks for every listed resource to be loaded.
  EXPECT_EQ(HttpGet(metrics->BoundPort(), "/healthz?all").Status, 200u) << "every listed resource is loaded";
  control.StopService();
  EXPECT_EQ(Health(), 503u);
  EXPECT_TRUE(control.LibLoadok());
  EXPECT_EQ(Health(), 200u);
  control.UnloadResources();
  EXPECT_EQ(Health(), 503u);

  EXPECT_EQ(HttpGet(metrics->BoundPort(), "/other").Status, 404u);
  EXPECT_TRUE(control.LibLoadok());
  // Health and metrics are answered only by the listener's own port; the game port gives 404 for
  // both.
  EXPECT_EQ(HttpGet(port, "/healthz").Status, 404u) << "never on the game port";
  EXPECT_EQ(HttpGet(port, "/metrics").Status, 404u);
}

TEST_F(MetricsListenerTest, MetricsParseAndCountRealRequests) {
  TServiceControl control(view.View());
  control.FormCreate();
  bool started = false;
  ASSERT_TRUE(view.WaitStart(1, started) && started);
  OpenMetrics(control);
  const std::string answeredMaps = R"(nuvo_requests_total{type="map",outcome="answered"})";
  const std::string badTokens = R"(nuvo_requests_total{type="none",outcome="-4"})";
  auto before = Scrape();
  EXPECT_EQ(before.at("nuvo_service_up"), 1);
  EXPECT_EQ(before.at("nuvo_load_passes_total"), 1);
  EXPECT_EQ(before.at("nuvo_data_memory_bytes"), static_cast<double>(g_nDataMemory.load()));
  EXPECT_GT(g_nDataMemory.load(), 0u);
  EXPECT_TRUE(before.count("nuvo_open_connections"));

  EXPECT_EQ(HttpGet(port, MapTarget()).Status, 200u);
  EXPECT_EQ(HttpGet(port, MapTarget()).Status, 200u);
  // A token of 40 'Z' characters does not decode. It is answered with 404 and counted in the
  // badTokens series.
  EXPECT_EQ(HttpGet(port, "/wclientdat/" + std::string(40, 'Z') + "/3.html").Status, 404u);
  // Waits until the duration count has grown by this test's three requests.
  auto after = ScrapeAfter(before.at("nuvo_request_duration_seconds_count") + 3);
  EXPECT_EQ(after.at(answeredMaps) - before.at(answeredMaps), 2);
  EXPECT_EQ(after.at(badTokens) - before.at(badTokens), 1);
  EXPECT_EQ(after.at("nuvo_request_duration_seconds_count") - before.at("nuvo_request_duration_seconds_count"), 3);

  // A coded answer: raw counts the body before coding, sent what went out.
  const std::string raw = R"(nuvo_response_bytes_total{form="raw"})", sent = R"(nuvo_response_bytes_total{form="sent"})";
  const THttpReply coded = HttpGet(port, MapTarget(), {{"Accept-Encoding", "deflate"}});
  ASSERT_EQ(coded.Header("Content-Encoding"), "deflate");
  auto third = ScrapeAfter(after.at("nuvo_request_duration_seconds_count") + 1);
  EXPECT_EQ(third.at(sent) - after.at(sent), static_cast<double>(coded.Body.size()));
  // raw is compared with the body after InflateRaw, so it counts the bytes before deflate; sent
  // counts the coded body as received.
  EXPECT_EQ(third.at(raw) - after.at(raw), static_cast<double>(InflateRaw(coded.Body).size()));

  control.LoadResources();
  ASSERT_TRUE(view.WaitStart(2, started) && started);
  EXPECT_EQ(Scrape().at("nuvo_load_passes_total"), 2);
  control.StopService();
  EXPECT_EQ(Scrape().at("nuvo_service_up"), 0);
  // A fresh service object counts on where the one before stopped.
  EXPECT_TRUE(control.LibLoadok());
  EXPECT_EQ(HttpGet(port, MapTarget()).Status, 200u);
  auto fourth = ScrapeAfter(third.at("nuvo_request_duration_seconds_count") + 1);
  EXPECT_EQ(fourth.at(answeredMaps), third.at(answeredMaps) + 1);
  EXPECT_EQ(fourth.at("nuvo_load_passes_total"), 2);
}

// The load figures name the catalogue served and the pass's own run, whatever came after them.
TEST_F(MetricsListenerTest, LoadFiguresAreThoseOfTheServedCatalogueAndThePassItself) {
  TServiceControl control(view.View());
  control.FormCreate();
  bool started = false;
  ASSERT_TRUE(view.WaitStart(1, started) && started);
  OpenMetrics(control);
  // The report of the pass whose catalogue is being served.
  const std::shared_ptr<const TPassReport> first = control.GameLib()->LastPass();
  ASSERT_NE(first, nullptr);
  auto before = Scrape();
  EXPECT_EQ(before.at("nuvo_data_memory_bytes"), static_cast<double>(first->StoredBytes()));
  EXPECT_GT(first->StoredBytes(), 0u);
  // The pass time is Milliseconds divided by 1e3; for example, 250 ms is reported as 0.25 s.
  EXPECT_EQ(before.at("nuvo_last_load_pass_seconds"), static_cast<double>(first->Milliseconds) / 1e3);

  control.LoadResources();
  ASSERT_TRUE(view.WaitStart(2, started) && started);
  const auto second = Scrape();
  EXPECT_EQ(second.at("nuvo_last_load_pass_seconds"),
            static_cast<double>(control.GameLib()->LastPass()->Milliseconds) / 1e3);

  {
    std::lock_guard hold(g_ConfigLock);
    g_MapList.push_back("/proc/self/mem");  // listed and present, but no read of it succeeds
  }
  control.LoadResources();
  bool running = false;
  ASSERT_TRUE(view.WaitFailure(running) && running);
  const auto failed = Scrape();
  // A failed pass changes neither the memory figure nor the last pass time, and the failed pass is
  // not counted.
  EXPECT_EQ(failed.at("nuvo_data_memory_bytes"), second.at("nuvo_data_memory_bytes")) << "the old catalogue is served";
  EXPECT_EQ(failed.at("nuvo_last_load_pass_seconds"), second.at("nuvo_last_load_pass_seconds"));
  EXPECT_EQ(failed.at("nuvo_load_passes_total"), 2);
}

// One listed resource missing: the service still answers, so the plain health stays 200 and says
// how many are loaded; the strict form and the series say what is missing.
TEST_F(MetricsListenerTest, AMissingResourceShowsInTheStrictHealthAndTheResourceSeries) {
  TServiceControl control(view.View());
  control.FormCreate();
  bool started = false;
  ASSERT_TRUE(view.WaitStart(1, started) && started);
  const std::string missing = "/nonexistent/Map/gone.map";
  {
    std::lock_guard hold(g_ConfigLock);
    g_MapList.push_back(missing);
  }
  control.LoadResources();
  ASSERT_TRUE(view.WaitStart(2, started) && started);
  OpenMetrics(control);
  // listed includes the missing entry; with 4 entries, count reads "3/4 listed resources
  // loaded\n".
  const size_t listed = control.GameLib()->LastPass()->Entries.size();
  const std::string count = std::to_string(listed - 1) + "/" + std::to_string(listed) + " listed resources loaded\n";

  const THttpReply plain = HttpGet(metrics->BoundPort(), "/healthz");
  EXPECT_EQ(plain.Status, 200u);
  EXPECT_EQ(plain.Body, "ok: " + count);
  const THttpReply strict = HttpGet(metrics->BoundPort(), "/healthz?all");
  EXPECT_EQ(strict.Status, 503u);
  // The strict form adds one line per entry not loaded, with that entry's state words in brackets.
  EXPECT_EQ(strict.Body, "incomplete: " + count + "not loaded: " + missing + " (文件不存在)\n");

  const auto m = Scrape();
  EXPECT_EQ(m.at(R"(nuvo_resources{state="loaded"})"), static_cast<double>(listed - 1));
  EXPECT_EQ(m.at(R"(nuvo_resources{state="missing"})"), 1);
  EXPECT_EQ(m.at(R"(nuvo_resources{state="refused"})"), 0);
  EXPECT_EQ(m.at(R"(nuvo_resources{state="unreadable"})"), 0);
  EXPECT_EQ(m.at("nuvo_resources_listed"), static_cast<double>(listed));

  control.StopService();
  const THttpReply stopped = HttpGet(metrics->BoundPort(), "/healthz");
  EXPECT_EQ(stopped.Status, 503u);
  // After a stop, the plain form answers 503 with "stopped: " and still gives the count.
  EXPECT_EQ(stopped.Body, "stopped: " + count);
}

TEST(PromTextChecker, RefusesWhatAScraperWouldRefuse) {
  EXPECT_NO_THROW(ParsePromText("# TYPE a counter\na{x=\"1\"} 2\n"));
  // The refused texts, in order: a sample with no TYPE line; no final newline; an unquoted label
  // value; a value that is not a number; a series given twice; bucket counts that fall as le
  // grows; a +Inf bucket that differs from h_count.
  for (const char* bad : {"a 1\n", "# TYPE a counter\na 1", "# TYPE a counter\na{x=1} 1\n",
                          "# TYPE a counter\na one\n", "# TYPE a counter\na 1\na 2\n",
                          "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 0\nh_count 1\n",
                          "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 1\nh_sum 0\nh_count 2\n"}) {
    EXPECT_THROW(ParsePromText(bad), std::runtime_error) << bad;
  }
}

TEST_F(ServiceControlTest, OverridesReachEveryServiceStarted) {
  {
    TServiceControl control(view.View());
    control.FormCreate();
    bool started = false;
    ASSERT_TRUE(view.WaitStart(1, started) && started);
    // The settings' 100 MB/s becomes 100 << 20 = 104857600 bytes per second.
    EXPECT_EQ(control.NuvoClientServer()->MaxBandwidth(), 100u << 20) << "the settings' cap";
  }
  TServiceControl control(view.View());
  control.SetOverrides({0, "127.0.0.2"});
  control.FormCreate();
  bool started = false;
  ASSERT_TRUE(view.WaitStart(2, started) && started);
  EXPECT_EQ(control.NuvoClientServer()->MaxBandwidth(), 0u) << "no cap";
  EXPECT_TRUE(log.Has("微端部署地址: http://127.0.0.2:" + Port() + "/wclientdat/"));
  EXPECT_THROW(HttpGet(port, MapTarget()), std::exception) << "127.0.0.1 is not bound";
  control.StopService();
  // A fresh service object after a stop still gets the overrides.
  EXPECT_TRUE(control.LibLoadok());
  EXPECT_EQ(control.NuvoClientServer()->MaxBandwidth(), 0u);
  EXPECT_THROW(HttpGet(port, MapTarget()), std::exception);
}

using CaptionTest = SharedStateTest;

// The browser console's workers read the caption while a restart re-reads the title.
TEST_F(CaptionTest, ReadWhileARestartRereadsTheTitle) {
  std::atomic<bool> done{false};
  // The reader checks only the fixed start of the caption, which must hold whichever title is
  // being re-read.
  std::thread reader([&done] {
    while (!done.load()) ASSERT_EQ(MainCaption().rfind("Ostrel引擎微端服务器【", 0), 0u);
  });
  for (int i = 0; i < 200; ++i) {
    // Titles alternate between 3 and 64 'x' characters. The last round, i = 199, is odd, so the
    // final title has 64.
    FDir.WriteFile("Config.ini", "[Setup]\r\nTitle=" + std::string(i % 2 ? 64 : 3, 'x') + "\r\n");
    ReloadConfig();
  }
  done = true;
  reader.join();
  EXPECT_EQ(MainCaption(), "Ostrel引擎微端服务器【" + std::string(64, 'x') + "】");
}

TEST(ServiceControlTexts, MegabytesRoundHalfToEven) {
  ResetSharedState();
  // 1572864 bytes is 1.5 MiB and rounds to 2; 2621440 (2.5) rounds to 2; 3670016 (3.5) rounds to
  // 4. 1048575, one byte short of 1 MiB, rounds to 1.
  for (auto [bytes, text] : std::vector<std::pair<uint64_t, std::string>>{
           {0, "0 M"}, {1572864, "2 M"}, {2621440, "2 M"}, {3670016, "4 M"}, {1048575, "1 M"}}) {
    g_nDataMemory = bytes;
    EXPECT_EQ(MegabytesText(), text) << bytes;
  }
  ResetSharedState();
}

TEST(ServiceControlTexts, StatisticsLine) {
  ResetSharedState();
  g_nDataRead = 10;
  g_nDataRead404 = 2;
  g_nDataSend = 1048576;
  // 2048 bytes per second reads as 2.00 KB, and 1048576 bytes sent as 1.00 MB.
  EXPECT_EQ(StatisticsText(2048), "请求: 10/错误：2/每秒发出: 2.00 KB/总发出: 1.00 MB");
  // A request count above 32 bits is printed whole.
  g_nDataRead = 5000000000ull;  // beyond 32 bits
  EXPECT_EQ(StatisticsText(0), "请求: 5000000000/错误：2/每秒发出: 0.00 KB/总发出: 1.00 MB");
  g_nDataSend = 3 * 1048576 + 524288;
  // The second argument replaces the decimal point. 1535 / 1024 ≈ 1.499 gives 1,50, and 3670016
  // bytes gives 3,50 MB.
  EXPECT_EQ(StatisticsText(1535, ","), "请求: 5000000000/错误：2/每秒发出: 1,50 KB/总发出: 3,50 MB");
  ResetSharedState();
}

}  // namespace
