// The headless program's stop under way: an answer being sent when SIGTERM comes is sent whole
// within the stop grace, and new clients are refused from the signal on.
#include <utility>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/WClientProbe.h"
#include "formats/ZStream.h"
#include "platform/AsciiText.h"
#include "platform/FileSystem.h"
#include "support/DaemonInstance.h"
#include "support/DemoData.h"
#include "support/LibraryWriter.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Returns true only when the connect fails with connection refused. A successful connect, a
// timeout or any other error counts as not refused. Each call uses its own io_context and socket,
// which close on return.
bool Refused(uint16_t port) {
  net::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  return ec == net::error::connection_refused;
}

struct TStopCase {
  const char* Name;
  std::vector<std::string> Args;
  bool Whole;  // the answer under way arrives whole
};

TEST(DaemonStop, AnAnswerUnderWayIsSentWholeWithinTheGraceAndNewClientsAreRefused) {
  // The default grace must let the answer finish, while a grace of 0 must cut it short.
  const std::vector<TStopCase> cases = {
      {"default grace", {}, true},
      {"--stop-grace 0", {"--stop-grace", "0"}, false},
  };
  for (const TStopCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir{false};
    const TDemoData demo = WriteDemoData(dir.Path(), 0);
    // About three seconds at a cap of 1 MB/s: incompressible bytes stay that large as a stream.
    const std::string wav = PatternBytes(size_t{3} << 20, 11);
    WriteFileAtomic(demo.Wavs[0].Path, wav);
    std::vector<std::string> args = c.Args;
    // Both cases add a bandwidth cap of 1, so the 3 MiB answer takes seconds and is still being
    // sent when SIGTERM arrives.
    args.insert(args.end(), {"--max-bandwidth", "1"});
    TDaemonInstance d = StartDaemonIn(dir.Path(), 60s, args);
    std::string sDir, sLib;
    ASSERT_TRUE(SplitCatalogueKey(demo.Wavs[0].Key, sDir, sLib));

    net::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), d.Port));
    net::write(s, net::buffer("GET " + WClientTarget(demo.WClientPass, 4, sDir, sLib, "") +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string got;
    boost::system::error_code ec;
    char buf[65536];
    // Reading goes on until the headers are in and at least 256 KiB has arrived, so the answer is
    // under way before the signal. Any read error here ends the case.
    while (got.find("\r\n\r\n") == std::string::npos || got.size() < 256 * 1024) {
      const size_t n = s.read_some(net::buffer(buf), ec);
      ASSERT_FALSE(ec) << ec.message();
      got.append(buf, n);
    }
    d.Process->Signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    bool refused = false;
    // Polls for up to 2 s, every 20 ms, for the listener to refuse while the old connection stays
    // open.
    while (!refused && std::chrono::steady_clock::now() - signalled < 2s) {
      refused = Refused(d.Port);
      if (!refused) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(refused) << "a new client is refused while the answer under way goes on";

    // Drains to the end. The loop stops at the first error: eof for a clean close, or another code
    // such as a reset.
    for (;;) {
      const size_t n = s.read_some(net::buffer(buf), ec);
      got.append(buf, n);
      if (ec) break;
    }
    const size_t headEnd = got.find("\r\n\r\n") + 4;
    const std::string head = LowerCaseAscii(got.substr(0, headEnd));
    const size_t at = head.find("content-length: ");
    ASSERT_NE(at, std::string::npos) << head;
    // 16 is the length of "content-length: ", so stoul reads the digits after it. The head was
    // lowercased, so any header case matches.
    const size_t length = std::stoul(head.substr(at + 16));
    const std::string body = got.substr(headEnd);
    if (c.Whole) {
      EXPECT_EQ(ec, net::error::eof) << "no reset: " << ec.message();
      ASSERT_EQ(body.size(), length);
      EXPECT_EQ(ZlibInflate(body), std::optional<std::string>(wav));
    } else {
      EXPECT_LT(body.size(), length) << "closed at once";
    }
    // In both cases the program must exit with status 0 within 30 s of the stop.
    EXPECT_EQ(d.Process->Wait(30s), std::optional<int>(0)) << d.Process->Output();
  }
}

}  // namespace
