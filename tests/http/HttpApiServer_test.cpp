/*
 * Drives THttpApiServer end to end over loopback and checks its helper functions: routing, request
 * contexts, deflate choice, entity tags, the response observer, status lines, worker cloning,
 * listen addresses, the shared bandwidth cap, parser refusals, timeouts and connection limits.
 * Most tests build a TServed, which binds a free port, registers deflate with an entity tagger and
 * a handler, and adds 31 workers. They then ask it through HttpGet, HttpRequest, RawExchange or
 * raw Boost.Asio sockets. Handlers run on worker or loop threads, so what they record goes through
 * a mutex or an atomic that the test thread reads after the reply. Where the server's own
 * bookkeeping can trail the client's answer, such as observer calls or open-connection counts, the
 * test polls with WaitUntil rather than checking once.
 */
#include "http/HttpApiServer.h"

#include <utility>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

#include "formats/ZStream.h"
#include "http/HttpApiWire.h"
#include "platform/FileSystem.h"
#include "service/FrontEndCoding.h"
#include "support/HttpClient.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The content type most handlers set. The first test compares the Content-Type header to this
// exact text, so the server must pass it through unchanged.
const char kHtml[] = "text/html; charset=UTF-8";

// A front end on a free port with the deflate coding, serving `handler` on 32 workers.
struct TServed {
  // The order matters. AddUrl must bind before BoundPort is read, because port "0" leaves the
  // choice to the system. Clone must come after SetOnRequest, because the cloning test shows that
  // Clone does nothing while no request callback is set.
  explicit TServed(TOnHttpServerRequest handler, THttpServerLimits limits = {}) : Server(limits) {
    // This is EXPECT rather than ASSERT because a constructor cannot return early. If the bind
    // fails, Port stays 0 and the test's requests fail on their own.
    EXPECT_EQ(Server.AddUrl("wclientdat", "0", false, "+", true, 0), 0);
    Port = Server.BoundPort();
    // 1024 is the smallest body size that is coded: the deflate table below has a 1023-byte body
    // sent plain and a 1024-byte body coded.
    Server.RegisterCompress(CompressDeflate, 1024);
    Server.SetEntityTagger(EntityTag);
    Server.SetOnRequest(std::move(handler));
    // 31 clones plus the first worker give the 32 workers, as
    // CloneTwiceGivesThirtyTwoWorkersThatAllServe counts.
    Server.Clone(31);
  }
  THttpApiServer Server;
  // Filled from BoundPort after the bind and used by every request in the test; it stays 0 if
  // AddUrl failed.
  uint16_t Port = 0;
};

// Gives deterministic bytes that every test can rebuild for comparison. Byte i is taken from a
// 17-character alphabet at index (i*7 + i/13) % 17. For example, i=0 gives index 0 ('a'), i=1
// gives 7 ('h'), i=2 gives 14 ('1'), and i=13 gives (91+1)%17 = 7 ('h'). The alphabet includes a
// blank, angle brackets, CR and LF, so a server that treated body bytes as text or as line ends
// would change them.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // The index never reaches 17, so the literal's terminating NUL never enters the pattern.
  for (std::size_t i = 0; i < n; ++i) s[i] = "abcdefgh <>\r\n0123"[(i * 7 + i / 13) % 17];
  return s;
}

// Fractional seconds on the steady clock, so the timing bounds are not affected by changes to the
// wall clock.
double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

// The root matches in any letter case, and the handler receives the URL exactly as sent, with
// case, encoded slash and query intact. Anything outside the root is answered 404 by the server
// without calling the handler, which is why the count ends at 2.
TEST(HttpApiServer, RoutesOnlyTheRootInAnyCaseAndAnswersTheRestItself) {
  std::atomic<int> calls{0};
  TServed s([&](THttpServerRequest& c) {
    ++calls;
    c.OutContent = "seen " + c.URL;
    c.OutContentType = kHtml;
    return 200u;
  });
  for (const char* target : {"/WCLIENTDAT/TOKEN/3.html", "/wclientdat/a%2Fb/1.html?x=1&y"}) {
    auto r = HttpGet(s.Port, target);
    EXPECT_EQ(r.Status, 200u) << target;
    EXPECT_EQ(r.Body, std::string("seen ") + target);
    EXPECT_EQ(r.Header("Content-Type"), kHtml);
    // Answers advertise the registered coding in an Accept-Encoding response header.
    EXPECT_EQ(r.Header("Accept-Encoding"), "deflate");
    EXPECT_TRUE(r.Has("Server"));
  }
  // Four near misses: another root, the root with no trailing slash, a doubled leading slash, and
  // a longer first segment that merely begins with the root name.
  for (const char* target : {"/other/x", "/wclientdat", "//wclientdat/x", "/wclientdatx/y"}) {
    auto r = HttpGet(s.Port, target);
    EXPECT_EQ(r.Status, 404u) << target;
    EXPECT_EQ(r.Reason, "Not Found");
    EXPECT_EQ(r.Body, "");
    EXPECT_FALSE(r.Has("Content-Type"));
    EXPECT_EQ(r.Header("Accept-Encoding"), "deflate") << "every answer names the coding";
  }
  EXPECT_EQ(calls.load(), 2);
}

// The handler runs on a worker thread, so it copies the whole context under the mutex. The test
// thread reads the copy only after the reply has arrived and it holds the same lock.
TEST(HttpApiServer, FillsTheRequestContext) {
  std::mutex m;
  THttpServerRequest seen;
  TServed s([&](THttpServerRequest& c) {
    std::lock_guard<std::mutex> hold(m);
    seen = c;
    return 200u;
  });
  auto r = HttpRequest(s.Port, "POST", "/wclientdat/T/1.html?q=%41", {{"X-Test", "one two"}, {"Content-Type", "text/plain"}},
                       "body bytes");
  EXPECT_EQ(r.Status, 200u);
  std::lock_guard<std::mutex> hold(m);
  EXPECT_EQ(seen.URL, "/wclientdat/T/1.html?q=%41");
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.InContent, "body bytes");
  EXPECT_EQ(seen.InContentType, "text/plain");
  // InHeaders keeps the raw header lines, each ending in CRLF, including the Host line the client
  // adds.
  EXPECT_NE(seen.InHeaders.find("Host: 127.0.0.1\r\n"), std::string::npos) << seen.InHeaders;
  EXPECT_NE(seen.InHeaders.find("X-Test: one two\r\n"), std::string::npos);
  EXPECT_EQ(seen.InHeaders.substr(seen.InHeaders.size() - 21), "RemoteIP: 127.0.0.1\r\n");
  EXPECT_EQ(seen.RemoteIP, "");
  // The handler set no content, so the 200 carries an empty body and no Content-Type.
  EXPECT_EQ(r.Body, "");
  EXPECT_FALSE(r.Has("Content-Type"));
}

// A body is coded only when four things hold. Accept-Encoding must list the exact lowercase token
// "deflate", with q-values not weighed. The body must be at least 1024 bytes. The type must be
// text, JSON, JavaScript or SVG, in any letter case. The type must also be non-empty, which rules
// out octet-stream and PNG.
TEST(HttpApiServer, DeflateCodesExactlyWhenClientTypeAndSizeAllow) {
  struct Case {
    std::size_t size;
    const char* type;
    const char* accept;  // nullptr: no Accept-Encoding header
    bool coded;
  } cases[] = {
      {2000, kHtml, "gzip, deflate", true},
      {2000, kHtml, nullptr, false},
      {2000, kHtml, "Deflate", false},
      {2000, kHtml, "gzip", false},
      {1023, kHtml, "deflate", false},
      {1024, kHtml, "deflate", true},
      {2000, kHtml, "gzip;q=1.0, deflate;q=0.5", true},
      {2000, kHtml, "deflate ;q=1", false},  // the token runs to the ";" and keeps the blank
      {2000, "", "deflate", false},
      {2000, "application/octet-stream", "deflate", false},
      {2000, "image/png", "deflate", false},
      {2000, "Image/SVG+xml", "deflate", true},
      {2000, "APPLICATION/json", "deflate", true},
      {2000, "application/javascript", "deflate", true},
      {2000, "text/plain", "deflate", true},
  };
  // The body as the context's text, as a shared body made by a worker, and as a shared body
  // answered on the event loop: the same bytes on the wire.
  std::vector<THttpBodyRef> shared;
  // The shared bodies are made once, before the server starts, and indexed by case number, so the
  // worker and loop threads only read them.
  for (const Case& k : cases) shared.push_back(std::make_shared<THttpBody>(Pattern(k.size)));
  auto answer = [&](THttpServerRequest& c) {
    // The case number is the last path segment, and the second segment picks how the body is
    // handed over.
    auto at = c.URL.rfind('/');
    const std::size_t i = std::stoul(c.URL.substr(at + 1));
    if (c.URL.find("/text/") != std::string::npos) c.OutContent = Pattern(cases[i].size);
    else c.OutBody = shared[i];
    c.OutContentType = cases[i].type;
    return 200u;
  };
  TServed s(answer);
  // Only "/inline/" targets are answered on the event loop. Every other target returns
  // kHttpNeedsWorker, so the same `answer` runs on a worker.
  s.Server.SetOnRequestInline([&](THttpServerRequest& c) {
    return c.URL.find("/inline/") != std::string::npos ? answer(c) : kHttpNeedsWorker;
  });
  // The second round asks for each shared body again, so anything the first answer left with a
  // body must not change the bytes or the coding decision on a later answer.
  for (int round = 0; round < 2; ++round)
  for (const char* form : {"text", "shared", "inline"})
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(testing::Message() << form << " " << k.size << " '" << k.type << "' " << (k.accept ? k.accept : "(none)"));
    std::vector<std::pair<std::string, std::string>> headers;
    if (k.accept) headers.emplace_back("Accept-Encoding", k.accept);
    auto r = HttpGet(s.Port, std::string("/wclientdat/") + form + "/" + std::to_string(i), headers);
    ASSERT_EQ(r.Status, 200u);
    // An empty type gives no Content-Type header at all, not an empty one.
    EXPECT_EQ(r.Has("Content-Type"), k.type[0] != '\0');
    if (k.coded) {
      EXPECT_EQ(r.Header("Content-Encoding"), "deflate");
      // A coded body must be smaller, must inflate back as raw deflate with no zlib wrapper, and
      // must match CompressDeflate.Encode byte for byte.
      EXPECT_LT(r.Body.size(), k.size);
      EXPECT_EQ(InflateRaw(r.Body), Pattern(k.size));
      EXPECT_EQ(r.Body, CompressDeflate.Encode(Pattern(k.size)));
    } else {
      EXPECT_FALSE(r.Has("Content-Encoding"));
      EXPECT_EQ(r.Body, Pattern(k.size));
    }
  }
}

// A coded form made of plain bytes cut in runs, each after its header: every window of it, cut
// into at most so many pieces, is the window of the bytes it stands for.
TEST(HttpApiServer, FramedBytesGiveEveryWindowInPieces) {
  // 23 bytes in runs of 5 make (23+4)/5 = 5 blocks, the last holding 3 bytes. With a 2-byte header
  // per block, such as "Aa" or "Bb", the whole is 5*2 + 23 = 33 bytes.
  const std::string plain = Pattern(23);
  const std::size_t run = 5, headerSize = 2;
  const std::size_t blocks = (plain.size() + run - 1) / run;
  std::string headers, whole;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::string h = {char('A' + b), char('a' + b)};
    headers += h;
    whole += h + plain.substr(b * run, run);
  }
  // The arguments are the plain bytes, all headers back to back, one header's size, and the run
  // length. THttpBytes presents them interleaved without the test building the whole itself.
  const THttpBytes framed(plain, headers, headerSize, run);
  ASSERT_EQ(framed.size(), whole.size());
  EXPECT_EQ(framed.Gathered(), whole);
  // 64 is more than the 10 pieces, 5 headers and 5 runs, that any window can need, so that case
  // must give the whole window. With 1 or 3 pieces a window may stop short, but it must still be a
  // prefix and must never be empty unless the window is.
  for (std::size_t maxPieces : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    for (std::size_t pos = 0; pos <= whole.size(); ++pos) {
      // len runs one past the end, and windows that reach beyond the data are compared with what
      // substr clips them to.
      for (std::size_t len = 0; len <= whole.size() + 1; ++len) {
        std::string got;
        const std::size_t n =
            framed.Pieces(pos, len, maxPieces, [&got](const char* d, std::size_t k) { got.append(d, k); });
        EXPECT_LE(n, maxPieces);
        const std::string want = whole.substr(pos, len);
        if (maxPieces >= 64) EXPECT_EQ(got, want) << pos << " " << len;
        else EXPECT_EQ(got, want.substr(0, got.size())) << pos << " " << len << " " << maxPieces;
        EXPECT_EQ(got.empty(), want.empty()) << pos << " " << len << " " << maxPieces;
      }
    }
  }
  // Built from a single view, with no headers, the bytes gather to exactly the plain string.
  const THttpBytes one{std::string_view(plain)};
  EXPECT_EQ(one.Gathered(), plain);
}

// A body whose deflate form is its own bytes in stored blocks: a client that accepts deflate gets
// the blocks around the bytes, whole even when the cap cuts the sends anywhere, and the others the
// bytes as they are.
TEST(HttpApiServer, AStoredBlockBodyIsSentAroundTheBytesItHolds) {
  // 300000 pattern bytes, with stored-block headers interleaved in the same way as the framed
  // bytes above.
  auto owner = std::make_shared<const std::string>(Pattern(300000));
  auto body = std::make_shared<const THttpBody>(owner, *owner, StoredBlockHeaders(owner->size()), kStoredBlockHeader,
                                                kStoredBlockMax);
  TServed s([&](THttpServerRequest& c) {
    c.OutBody = body;
    c.OutContentType = kHtml;
    return 200u;
  });
  // A 1 MiB/s cap splits the send into portions that do not line up with block edges, so each
  // header must still go out before its run.
  s.Server.SetMaxBandwidth(1 << 20);  // sends cut at the cap's portions
  const auto coded = HttpGet(s.Port, "/wclientdat/m", {{"Accept-Encoding", "deflate"}});
  EXPECT_EQ(coded.Header("Content-Encoding"), "deflate");
  // The expected size counts five block headers for 300000 bytes, so the test relies on
  // kStoredBlockMax splitting them into exactly five blocks.
  EXPECT_EQ(coded.Body.size(), owner->size() + 5 * kStoredBlockHeader);
  EXPECT_EQ(InflateRaw(coded.Body), *owner);
  const auto plain = HttpGet(s.Port, "/wclientdat/m");
  EXPECT_FALSE(plain.Has("Content-Encoding"));
  EXPECT_EQ(plain.Body, *owner);
  // The coded and plain answers are different representations, so they must carry different tags.
  EXPECT_NE(coded.Header("ETag"), plain.Header("ETag"));
}

TEST(HttpApiServer, EntityTagsVaryAndNotModified) {
  const std::string big = Pattern(2000), small = Pattern(500);
  auto shared = std::make_shared<THttpBody>(big);
  auto answer = [&](THttpServerRequest& c) {
    if (c.URL == "/wclientdat/missing") return 404u;
    if (c.URL == "/wclientdat/small") c.OutContent = small;
    else c.OutBody = shared;
    c.OutContentType = kHtml;
    return 200u;
  };
  THttpServerLimits cached;
  cached.CacheMaxAge = 60;
  // Two servers share one handler; only `other` sets CacheMaxAge.
  TServed s(answer), other(answer, cached);
  using H = std::vector<std::pair<std::string, std::string>>;
  const H deflate = {{"Accept-Encoding", "deflate"}};

  auto plain = HttpGet(s.Port, "/wclientdat/big");
  const std::string tag = plain.Header("ETag");
  EXPECT_EQ(tag, EntityTag(big));
  // The coded tag below keeps the first 33 of these 34 characters and replaces only the closing
  // quote with "-deflate" and a new quote.
  EXPECT_EQ(tag.size(), 34u);
  // Vary appears even on the plain answer, because the same URL could be answered coded.
  EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding");
  EXPECT_FALSE(plain.Has("Cache-Control"));
  auto coded = HttpGet(s.Port, "/wclientdat/big", deflate);
  const std::string codedTag = coded.Header("ETag");
  EXPECT_EQ(codedTag, tag.substr(0, 33) + "-deflate\"");
  EXPECT_EQ(coded.Header("Vary"), "Accept-Encoding");
  // A second instance must give the same tag for the same bytes, because the tag comes from
  // EntityTag on the content. Only that instance adds Cache-Control, from its limit.
  auto again = HttpGet(other.Port, "/wclientdat/big");
  EXPECT_EQ(again.Header("ETag"), tag) << "the same bytes have the same tag on every instance";
  EXPECT_EQ(again.Header("Cache-Control"), "max-age=60");

  // A listed tag, a tag inside a list, a weak "W/" tag and "*" all give 304. A tag that does not
  // match the representation actually chosen gives 200 with that representation's tag, as when the
  // plain tag is sent with deflate accepted.
  struct Case {
    H headers;
    unsigned status;
    std::string etag;
  } cases[] = {
      {{{"If-None-Match", tag}}, 304, tag},
      {{{"If-None-Match", "\"other\", " + tag}}, 304, tag},
      {{{"If-None-Match", "W/" + tag}}, 304, tag},
      {{{"If-None-Match", "*"}}, 304, tag},
      {{{"If-None-Match", "\"other\""}}, 200, tag},
      {{{"If-None-Match", tag}, {"Accept-Encoding", "deflate"}}, 200, codedTag},
      {{{"If-None-Match", codedTag}, {"Accept-Encoding", "deflate"}}, 304, codedTag},
  };
  for (const Case& c : cases) {
    auto r = HttpGet(s.Port, "/wclientdat/big", c.headers);
    EXPECT_EQ(r.Status, c.status) << c.headers[0].second;
    EXPECT_EQ(r.Header("ETag"), c.etag);
    // A 304 carries no body and no Content-Encoding but keeps the ETag.
    EXPECT_EQ(r.Body.empty(), c.status == 304);
    EXPECT_FALSE(r.Has("Content-Encoding") && c.status == 304);
  }
  auto r = HttpGet(s.Port, "/wclientdat/small", deflate);
  EXPECT_EQ(r.Header("ETag"), EntityTag(small));
  // Below the coding threshold the answer has a tag but no Vary, since no other representation
  // exists.
  EXPECT_FALSE(r.Has("Vary")) << "too small for the coding";
  // An answer with status 404 gets no tag.
  EXPECT_FALSE(HttpGet(s.Port, "/wclientdat/missing").Has("ETag"));
}

// The observer is called once per answer, after it is sent, with the status, the body size before
// coding, the bytes actually sent, and a non-negative duration.
TEST(HttpApiServer, TheObserverLearnsOfEveryAnswerOnceItIsSent) {
  const std::string big = Pattern(2000);
  TServed s([&](THttpServerRequest& c) {
    c.OutContent = big;
    c.OutContentType = kHtml;
    return c.URL == "/wclientdat/gone" ? 404u : 200u;
  });
  std::mutex m;
  std::vector<THttpResponseInfo> seen;
  s.Server.SetOnResponse([&](const THttpResponseInfo& r) {
    std::lock_guard<std::mutex> hold(m);
    seen.push_back(r);
  });
  using H = std::vector<std::pair<std::string, std::string>>;
  const std::string coded = CompressDeflate.Encode(big);
  // This first request only fetches the tag. Its own observer call is waited for here, so that it
  // cannot land among the cases and be counted there.
  const std::string tag = HttpGet(s.Port, "/wclientdat/x").Header("ETag");
  // The client can have its answer before the observer hears of it: let that call land first.
  ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> hold(m); return !seen.empty(); }, 10s));
  struct Case {
    const char* method;
    std::string target;
    H headers;
    THttpResponseInfo expected;
  } cases[] = {
      {"GET", "/wclientdat/x", {}, {200, 2000, 2000}},
      {"GET", "/wclientdat/x", {{"Accept-Encoding", "deflate"}}, {200, 2000, coded.size()}},
      {"HEAD", "/wclientdat/x", {}, {200, 0, 0}},
      {"GET", "/wclientdat/x", {{"If-None-Match", tag}}, {304, 0, 0}},
      {"GET", "/wclientdat/gone", {}, {404, 2000, 2000}},
      {"GET", "/elsewhere", {}, {404, 0, 0}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(m);
      seen.clear();
    }
    HttpRequest(s.Port, c.method, c.target, c.headers);
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> hold(m); return !seen.empty(); }, 10s)) << c.target;
    // A double call would land within this pause and fail the size check below.
    std::this_thread::sleep_for(20ms);  // room for a second call that must not come
    std::lock_guard<std::mutex> hold(m);
    ASSERT_EQ(seen.size(), 1u) << c.method << " " << c.target;
    EXPECT_EQ(seen[0].Status, c.expected.Status) << c.method << " " << c.target;
    EXPECT_EQ(seen[0].RawBytes, c.expected.RawBytes) << c.method << " " << c.target;
    EXPECT_EQ(seen[0].SentBytes, c.expected.SentBytes) << c.method << " " << c.target;
    EXPECT_GE(seen[0].Duration.count(), 0);
  }
}

// When the inline callback leaves a WorkerAnswer and returns kHttpNeedsWorker, a worker runs that
// job instead of OnRequest, and the request callback is never called.
TEST(HttpApiServer, AWorkerRunsTheJobTheInlineCallbackLeftInsteadOfTheRequestCallback) {
  std::atomic<int> requestCalls{0};
  TServed s([&](THttpServerRequest&) {
    ++requestCalls;
    return 500u;
  });
  s.Server.SetOnRequestInline([](THttpServerRequest& c) -> uint32_t {
    if (c.URL == "/wclientdat/inline") {
      c.OutContent = "from the loop";
      return 200;
    }
    // The job captures its text by value, built on the loop thread, so it does not depend on the
    // loop's copy of the context.
    c.WorkerAnswer = [made = "made of " + c.URL](THttpServerRequest& w) -> uint32_t {
      w.OutContent = made + " on a worker";
      return 200;
    };
    return kHttpNeedsWorker;
  });
  EXPECT_EQ(HttpGet(s.Port, "/wclientdat/inline").Body, "from the loop");
  EXPECT_EQ(HttpGet(s.Port, "/wclientdat/a").Body, "made of /wclientdat/a on a worker");
  // A third request shows that the job is not kept and reused for later requests.
  EXPECT_EQ(HttpGet(s.Port, "/wclientdat/inline").Body, "from the loop") << "no job left over";
  EXPECT_EQ(requestCalls.load(), 0);
}

// Tokens are split at commas, and empty entries are skipped. A blank before a token is skipped, as
// " deflate;q=0.5" in the table above shows, but a blank after it is kept, so "deflate , gzip"
// fails. Text after ";" is a parameter, not a token. The match is case-sensitive, and q=0 still
// counts as listed.
TEST(HttpApiServer, AcceptEncodingTokens) {
  struct Case {
    const char* header;
    bool lists;
  } cases[] = {{"deflate", true},       {" , ,deflate", true}, {"gzip,deflate;q=0", true},
               {"xdeflate", false},     {"deflate2", false},   {"gzip;deflate", false},
               {"", false},             {"DEFLATE", false},    {"br, deflate , gzip", false}};
  for (const auto& k : cases) EXPECT_EQ(AcceptEncodingLists(k.header, "deflate"), k.lists) << k.header;
}

// 200 and 404 get their usual reasons. Any other status from 100 to 999, such as 418 or 299, is
// answered as given with "Invalid Request". Values such as 0, 42 or 1000 give a bare 400 with no
// body.
TEST(HttpApiServer, StatusLinesAndTheAnswersForFailures) {
  struct Case {
    const char* target;
    unsigned status;
    const char* reason;
  } cases[] = {
      {"/wclientdat/s/200", 200, "OK"},
      {"/wclientdat/s/404", 404, "Not Found"},
      {"/wclientdat/s/418", 418, "Invalid Request"},
      {"/wclientdat/s/299", 299, "Invalid Request"},
      {"/wclientdat/s/0", 400, "Bad Request"},  // no valid status line: a bare 400
      {"/wclientdat/s/42", 400, "Bad Request"},
      {"/wclientdat/s/1000", 400, "Bad Request"},
      {"/wclientdat/throw/io", 500, "Internal Server Error"},
      {"/wclientdat/throw/other", 500, "Internal Server Error"},
  };
  TServed s([](THttpServerRequest& c) -> uint32_t {
    c.OutContent = "body";
    c.OutContentType = kHtml;
    // The message contains a file path; the checks below require that the 500 page names the
    // exception's type but neither its message nor the path.
    if (c.URL == "/wclientdat/throw/io") throw EInOutError("Cannot open file <Logs/x.log>");
    // An exception that is not a std::exception also ends in a 500.
    if (c.URL == "/wclientdat/throw/other") throw 42;
    return std::stoul(c.URL.substr(c.URL.rfind('/') + 1));
  });
  for (const auto& k : cases) {
    auto r = HttpGet(s.Port, k.target, {{"Accept-Encoding", "deflate"}});
    EXPECT_EQ(r.Status, k.status) << k.target;
    EXPECT_EQ(r.Reason, k.reason) << k.target;
    EXPECT_EQ(r.Header("Accept-Encoding"), "deflate") << k.target;
  }
  auto failed = HttpGet(s.Port, "/wclientdat/throw/io");
  // The error page has its own lowercase content type, not the handler's kHtml, which it set
  // before throwing.
  EXPECT_EQ(failed.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(failed.Body.find("500"), std::string::npos);
  EXPECT_NE(failed.Body.find("EInOutError"), std::string::npos) << failed.Body;
  EXPECT_EQ(failed.Body.find("Logs/x.log"), std::string::npos) << "no server path: " << failed.Body;
  EXPECT_EQ(failed.Body.find("Cannot open"), std::string::npos) << failed.Body;
  auto zero = HttpGet(s.Port, "/wclientdat/s/0");
  EXPECT_EQ(zero.Body, "");
  EXPECT_FALSE(zero.Has("Content-Type"));
}

TEST(HttpApiServer, KeepAlivePipeliningAndHead) {
  TServed s([](THttpServerRequest& c) {
    c.OutContent = c.Method + " " + c.URL;
    c.OutContentType = kHtml;
    return 200u;
  });
  // Two requests in one write. Their answers must come back in order, and the second asks the
  // server to close, so RawExchange sees the close and the server echoes "Connection: close".
  const std::string two = "GET /wclientdat/1 HTTP/1.1\r\nHost: h\r\n\r\nGET /wclientdat/2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  auto raw = RawExchange(s.Port, two, 5s);
  EXPECT_TRUE(raw.Closed);
  // Each body is the method and URL, so finding them in the raw bytes locates each answer.
  auto first = raw.Bytes.find("GET /wclientdat/1"), second = raw.Bytes.find("GET /wclientdat/2");
  ASSERT_NE(first, std::string::npos) << raw.Bytes;
  ASSERT_NE(second, std::string::npos) << raw.Bytes;
  EXPECT_LT(first, second);
  EXPECT_NE(raw.Bytes.find("Connection: close"), std::string::npos);

  auto head = HttpRequest(s.Port, "HEAD", "/wclientdat/h");
  EXPECT_EQ(head.Status, 200u);
  // HEAD reports the length GET would send, which is the 18 bytes of "HEAD /wclientdat/h", but
  // sends no body.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(std::string("HEAD /wclientdat/h").size()));
  EXPECT_EQ(head.Body, "");
}

TEST(HttpApiServer, CloneTwiceGivesThirtyTwoWorkersThatAllServe) {
  THttpApiServer server;
  EXPECT_EQ(server.WorkerCount(), 1);
  // No callback is set yet, so Clone adds no worker.
  server.Clone(31);  // no callback yet: nothing
  EXPECT_EQ(server.WorkerCount(), 1);
  ASSERT_EQ(server.AddUrl("wclientdat", "0", false, "+", true, 0), 0);
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  std::set<std::thread::id> threads;
  server.SetOnRequest([&](THttpServerRequest&) {
    std::unique_lock<std::mutex> lock(m);
    threads.insert(std::this_thread::get_id());
    ++inside;
    cv.notify_all();
    // Every handler waits until 32 run at once: possible only on 32 distinct workers.
    cv.wait_for(lock, 10s, [&] { return inside >= 32; });
    return 200u;
  });
  // Zero and negative counts add nothing.
  server.Clone(0);
  server.Clone(-5);
  EXPECT_EQ(server.WorkerCount(), 1);
  server.Clone(31);
  // The second Clone(31) does not add another 31: the total stays 32.
  server.Clone(31);
  EXPECT_EQ(server.WorkerCount(), 32);

  std::vector<std::future<unsigned>> replies;
  for (int i = 0; i < 32; ++i)
    replies.push_back(std::async(std::launch::async, [&] { return HttpGet(server.BoundPort(), "/wclientdat/x").Status; }));
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return inside >= 32; }));
  }
  for (auto& r : replies) EXPECT_EQ(r.get(), 200u);
  // 32 distinct thread ids prove that each request ran on its own worker.
  EXPECT_EQ(threads.size(), 32u);
}

TEST(HttpApiServer, CloneIsCutAt256) {
  THttpApiServer server;
  server.SetOnRequest([](THttpServerRequest&) { return 200u; });
  // The clones are cut at 256, which with the first worker gives 257.
  server.Clone(1000);
  EXPECT_EQ(server.WorkerCount(), 257);
}

TEST(HttpApiServer, AddUrlFailsWithoutChangingAnything) {
  THttpApiServer first;
  ASSERT_EQ(first.AddUrl("wclientdat", "0", false, "+", true, 0), 0);
  const std::string port = std::to_string(first.BoundPort());
  EXPECT_EQ(first.GetRegisteredUrl(), "http://+:" + port + "/wclientdat/");
  // AddUrl returns nonzero on failure. After each refusal the registered URL is checked unchanged,
  // so a failed call must leave no partial state.
  EXPECT_NE(first.AddUrl("wclientdat", port, false, "+", true, 0), 0) << "the same address again";
  // The root is compared after blanks and slashes are trimmed and in any letter case.
  EXPECT_NE(first.AddUrl(" /WClientDat/ ", port, false, "+", true, 0), 0) << "the same address, spelled otherwise";
  EXPECT_NE(first.AddUrl("x", "http", false, "+", true, 0), 0);
  EXPECT_NE(first.AddUrl("x", "70000", false, "+", true, 0), 0);
  EXPECT_NE(first.AddUrl("x", "0", true, "+", true, 0), 0) << "no HTTPS";
  EXPECT_EQ(first.GetRegisteredUrl(), "http://+:" + port + "/wclientdat/");

  THttpApiServer second;
  // A failed bind leaves the second server with no URL and port 0.
  EXPECT_NE(second.AddUrl("wclientdat", port, false, "+", true, 0), 0) << "port taken by another server";
  EXPECT_EQ(second.GetRegisteredUrl(), "");
  EXPECT_EQ(second.BoundPort(), 0);
  ASSERT_EQ(second.AddUrl("/other", "0", false, "+", true, 0), 0);
  // A further root on an already bound server must name that bound port; both roots are then
  // listed, joined by a comma.
  ASSERT_EQ(second.AddUrl("more/", std::to_string(second.BoundPort()), false, "+", true, 0), 0);
  const std::string port2 = std::to_string(second.BoundPort());
  EXPECT_EQ(second.GetRegisteredUrl(), "http://+:" + port2 + "/other/,http://+:" + port2 + "/more/");
}

TEST(HttpApiServer, AnIpv6AddressIsRegisteredInBrackets) {
  THttpApiServer server;
  ASSERT_EQ(server.AddUrl("wclientdat", "0", false, "::1", true, 0), 0);
  EXPECT_EQ(server.GetRegisteredUrl(), "http://[::1]:" + std::to_string(server.BoundPort()) + "/wclientdat/");
}

TEST(HttpApiServer, ProbeListenTellsATakenPortAndLetsAFreeOneGo) {
  THttpApiServer holder;
  ASSERT_EQ(holder.AddUrl("/", "0", false, "127.0.0.1"), 0);
  const std::string taken = std::to_string(holder.BoundPort());
  // ProbeListen returns 0 only when it could listen. "+" means every interface, so it collides
  // with a holder on the loopback.
  EXPECT_NE(ProbeListen("127.0.0.1", taken), 0);
  EXPECT_NE(ProbeListen("+", taken), 0) << "every interface includes the loopback one";
  EXPECT_NE(ProbeListen("127.0.0.1", "70000"), 0);
  EXPECT_NE(ProbeListen("", "80"), 0);

  std::string port;
  {
    // The server goes out of scope and frees its port before it is probed.
    THttpApiServer gone;
    ASSERT_EQ(gone.AddUrl("/", "0", false, "127.0.0.1"), 0);
    port = std::to_string(gone.BoundPort());
  }
  EXPECT_EQ(ProbeListen("127.0.0.1", port), 0);
  THttpApiServer after;
  // The bind succeeds after the probe, so the probe did not keep the port.
  EXPECT_EQ(after.AddUrl("/", port, false, "127.0.0.1"), 0) << "the probe let the port go";
}

TEST(HttpApiServer, TheReachableHostOfAListenAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"+", "127.0.0.1"},      {"*", "127.0.0.1"},          {"0.0.0.0", "127.0.0.1"},
      {"::", "[::1]"},         {"::1", "[::1]"},            {"10.1.2.3", "10.1.2.3"},
      {"fe80::1", "[fe80::1]"}, {"host.example", "host.example"},
  };
  for (const auto& [listen, host] : cases) EXPECT_EQ(ReachableUrlHost(listen), host) << listen;
}

TEST(HttpApiServer, BandwidthValues) {
  THttpApiServer server;
  EXPECT_EQ(server.MaxBandwidth(), 0u);
  server.SetMaxBandwidth(500);
  // A nonzero cap below 1024 bytes per second is raised to 1024; 0 means no cap and restores the
  // default.
  EXPECT_EQ(server.MaxBandwidth(), 1024u);
  server.SetMaxBandwidth(1);
  EXPECT_EQ(server.MaxBandwidth(), 1024u);
  server.SetMaxBandwidth(104857600);
  EXPECT_EQ(server.MaxBandwidth(), 104857600u);
  server.SetMaxBandwidth(0);
  EXPECT_EQ(server.MaxBandwidth(), 0u);
}

TEST(HttpApiServer, OneCapForAllConnections) {
  const std::size_t size = 150 * 1024;
  TServed s([&](THttpServerRequest& c) {
    c.OutContent = Pattern(size);
    return 200u;
  });
  // Two 150 KiB bodies share a cap of 200 KiB/s. Together they take about 1.5 s less the first
  // chunk. Separate caps per connection would finish in 0.75 s, below the 1.2 s bound.
  const uint32_t rate = 200 * 1024;
  s.Server.SetMaxBandwidth(rate);
  auto start = Clock::now();
  auto a = std::async(std::launch::async, [&] { return HttpGet(s.Port, "/wclientdat/a").Body.size(); });
  auto b = std::async(std::launch::async, [&] { return HttpGet(s.Port, "/wclientdat/b").Body.size(); });
  EXPECT_EQ(a.get(), size);
  EXPECT_EQ(b.get(), size);
  // 300 KiB at 200 KiB/s: 1.5 s less the first chunk that goes at once.
  double took = SecondsSince(start);
  EXPECT_GT(took, 1.2);
  EXPECT_LT(took, 15.0);
}

TEST(HttpApiServer, CapChangesWhileServing) {
  TServed s([&](THttpServerRequest& c) {
    c.OutContent = Pattern(200 * 1024);
    return 200u;
  });
  // At 2048 B/s, 200 KiB would take 204800/2048 = 100 s. Lifting the cap after 300 ms must speed
  // up the send already in progress, or the 10 s bound fails.
  s.Server.SetMaxBandwidth(2048);  // 100 s for the body
  auto start = Clock::now();
  auto body = std::async(std::launch::async, [&] { return HttpGet(s.Port, "/wclientdat/a").Body; });
  std::this_thread::sleep_for(300ms);
  s.Server.SetMaxBandwidth(0);
  EXPECT_EQ(body.get(), Pattern(200 * 1024));
  EXPECT_LT(SecondsSince(start), 10.0);
}

TEST(HttpApiServer, BadRequestsGetTheirAnswerAndTheConnectionCloses) {
  TServed s([](THttpServerRequest&) { return 200u; });
  struct Case {
    std::string request;
    const char* statusLine;
  } cases[] = {
      {"GET /wclientdat/x HTTP/1.1\r\nHost: h\r\nX: " + std::string(17 * 1024, 'a') + "\r\n\r\n", "HTTP/1.1 431 Invalid Request\r\n"},
      {"GET /wclientdat/" + std::string(17 * 1024, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 431 Invalid Request\r\n"},
      {"POST /wclientdat/x HTTP/1.1\r\nHost: h\r\nContent-Length: 70000\r\n\r\n", "HTTP/1.1 413 Payload Too Large\r\n"},
      {"POST /wclientdat/x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n11000\r\n" + std::string(0x11000, 'b') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n"},
      // Neither a chunk's size line nor the trailer ends: refused once the read buffer is full.
      {"POST /wclientdat/x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(200 * 1024, 'e'),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /wclientdat/x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(200 * 1024, 't'),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /wclientdat/x HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /x HTTP/9.9\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& k : cases) {
    auto r = RawExchange(s.Port, k.request, 5s);
    EXPECT_TRUE(r.Closed) << k.statusLine;
    // Each refusal has its own status line, names the coding, and closes the connection. The final
    // request shows that the server keeps serving others.
    EXPECT_EQ(r.Bytes.substr(0, std::string(k.statusLine).size()), k.statusLine) << r.Bytes.substr(0, 200);
    EXPECT_NE(r.Bytes.find("Accept-Encoding: deflate\r\n"), std::string::npos);
  }
  EXPECT_EQ(HttpGet(s.Port, "/wclientdat/x").Status, 200u) << "still serving";
}

// A body whose end the server cannot know must not be read as a further request: such a request
// is refused and its connection closed, and nothing after it reaches the handler.
TEST(HttpApiServer, TransferCodingsAndHostsThatCouldSmuggleARequestAreRefusedAndClosed) {
  std::mutex m;
  std::vector<std::string> seen;
  TServed s([&](THttpServerRequest& c) {
    std::lock_guard<std::mutex> hold(m);
    seen.push_back(c.URL + " " + c.InContent);
    return 200u;
  });
  // Each case is followed, in the same write, by a complete GET. A refused request must close the
  // connection before that GET is parsed, so the handler never sees it.
  const std::string smuggled = "GET /wclientdat/smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  auto post = [&](const std::string& headers, const std::string& body) {
    return "POST /wclientdat/x HTTP/1.1\r\n" + headers + "\r\n" + body + smuggled;
  };
  struct Case {
    std::string request;
    // These reject an unknown or non-final transfer coding, duplicate Transfer-Encoding headers,
    // chunking on HTTP/1.0, a missing Host and a doubled Host. A coding the server does not
    // implement, ahead of a final "chunked", gets 501 instead.
    const char* statusLine;  // nullptr: answered 200 with the connection kept, the next request too
  } cases[] = {
      {post("Host: h\r\nTransfer-Encoding: xchunked\r\n", ""), "HTTP/1.1 400 Bad Request\r\n"},
      {post("Host: h\r\nTransfer-Encoding: gzip\r\n", ""), "HTTP/1.1 400 Bad Request\r\n"},
      {post("Host: h\r\nTransfer-Encoding: identity\r\n", ""), "HTTP/1.1 400 Bad Request\r\n"},
      {post("Host: h\r\nTransfer-Encoding: chunked, identity\r\n", "0\r\n\r\n"), "HTTP/1.1 400 Bad Request\r\n"},
      {post("Host: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", "0\r\n\r\n"),
       "HTTP/1.1 400 Bad Request\r\n"},
      {post("Host: h\r\nTransfer-Encoding: gzip, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"),
       "HTTP/1.1 501 Not Implemented\r\n"},
      {post("Host: h\r\nTransfer-Encoding: compress ,chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"),
       "HTTP/1.1 501 Not Implemented\r\n"},
      {"POST /wclientdat/x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /wclientdat/x HTTP/1.1\r\n\r\n" + smuggled, "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /wclientdat/x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + smuggled, "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /wclientdat/x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + smuggled, nullptr},
      {post("Host: h\r\nTransfer-Encoding: Chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), nullptr},
  };
  for (const auto& k : cases) {
    {
      std::lock_guard<std::mutex> hold(m);
      seen.clear();
    }
    // Connections that are kept open never close, so the 1 s limit bounds the wait for the two
    // answers.
    auto r = RawExchange(s.Port, k.request, k.statusLine ? 5s : 1s);
    std::lock_guard<std::mutex> hold(m);
    if (k.statusLine) {
      EXPECT_TRUE(r.Closed) << k.request;
      EXPECT_EQ(r.Bytes.substr(0, std::string(k.statusLine).size()), k.statusLine) << k.request << r.Bytes.substr(0, 200);
      // Only the first answer may contain "HTTP/1.1", which shows that the trailing GET was never
      // answered.
      EXPECT_EQ(r.Bytes.find("HTTP/1.1", 1), std::string::npos) << "one answer only: " << k.request;
      EXPECT_TRUE(seen.empty()) << k.request << seen.front();
    } else {
      EXPECT_FALSE(r.Closed) << k.request;
      // The cases that are kept open must answer both requests. HTTP/1.0 with keep-alive stays
      // open, and "Chunked" is accepted in any case, with the body decoded to "hello".
      EXPECT_EQ(r.Bytes.substr(0, 15), "HTTP/1.1 200 OK") << k.request;
      ASSERT_EQ(seen.size(), 2u) << k.request;
      EXPECT_EQ(seen[1], "/wclientdat/smuggled ");
    }
  }
  std::lock_guard<std::mutex> hold(m);
  // After the last case, the first recorded request is the chunked POST from that last case, and
  // the chunks have been joined.
  EXPECT_EQ(seen.front(), "/wclientdat/x hello") << "a valid chunked body arrives whole";
}

TEST(HttpApiServer, SlowAndSilentClientsAreClosedWithoutHoldingOthers) {
  THttpServerLimits limits;
  // 1 s for a whole head, 1.2 s idle after an answer, and 0.5 s for a stalled send. Each of the
  // three stalled clients below stays well inside its 5 s read limit.
  limits.HeaderTimeout = 1000ms;
  limits.IdleTimeout = 1200ms;
  limits.SendTimeout = 500ms;
  TServed s([](THttpServerRequest& c) {
    // 32 << 20 is 32 MiB, far more than socket buffers hold, so a reader that never reads stalls
    // the send.
    if (c.URL == "/wclientdat/big") c.OutContent = Pattern(32 << 20);
    return 200u;
  }, limits);

  // Half a request, never finished.
  auto stalled = std::async(std::launch::async, [&] { return RawExchange(s.Port, "GET /wclientdat/x HTTP/1.1\r\nHo", 5s); });
  // Nothing at all.
  auto silent = std::async(std::launch::async, [&] { return RawExchange(s.Port, "", 5s); });
  // A finished request, then an idle keep-alive connection.
  auto idle = std::async(std::launch::async, [&] { return RawExchange(s.Port, "GET /wclientdat/x HTTP/1.1\r\nHost: h\r\n\r\n", 5s); });
  // Gives the three connections time to connect before the served request is timed.
  std::this_thread::sleep_for(50ms);
  auto start = Clock::now();
  EXPECT_EQ(HttpGet(s.Port, "/wclientdat/x").Status, 200u);
  // Other connections are still served quickly while the three wait out their timeouts.
  EXPECT_LT(SecondsSince(start), 0.8) << "others are served while those wait";
  for (auto* f : {&stalled, &silent}) {
    auto r = f->get();
    EXPECT_TRUE(r.Closed);
    // A half head or silence ends in a close with no bytes, not an error answer.
    EXPECT_EQ(r.Bytes, "");
  }
  auto r = idle.get();
  EXPECT_TRUE(r.Closed);
  EXPECT_EQ(r.Bytes.substr(0, 15), "HTTP/1.1 200 OK");

  // A client that asks for a large body and never reads it.
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), s.Port});
    const std::string req = "GET /wclientdat/big HTTP/1.1\r\nHost: h\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(req));
    // The server must give up on the unread body and drop the connection, taking the open count
    // back to 0.
    EXPECT_TRUE(WaitUntil([&] { return s.Server.OpenConnections() == 0; }, 10s)) << s.Server.OpenConnections();
    EXPECT_EQ(HttpGet(s.Port, "/wclientdat/x").Status, 200u);
  }
}

TEST(HttpApiServer, InlineAnswersStayOnTheLoopsAndOneStalledHandlerHoldsUpNoOtherConnection) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex m;
  std::set<std::thread::id> loopThreads, workerThreads;
  TServed s([&](THttpServerRequest& c) {
    {
      std::lock_guard<std::mutex> hold(m);
      workerThreads.insert(std::this_thread::get_id());
    }
    if (c.URL == "/wclientdat/w/block") released.wait();
    // The worker sees an empty OutContent, so whatever the inline callback left is dropped before
    // the worker runs. The text therefore ends in a bare blank.
    c.OutContent = "worker " + c.URL + " " + c.OutContent;  // what the inline callback left is gone
    return 200u;
  });
  s.Server.SetOnRequestInline([&](THttpServerRequest& c) {
    {
      std::lock_guard<std::mutex> hold(m);
      loopThreads.insert(std::this_thread::get_id());
    }
    if (c.URL.rfind("/wclientdat/w/", 0) == 0) {
      c.OutContent = "left over";
      return kHttpNeedsWorker;
    }
    c.OutContent = "inline " + c.URL;
    return 200u;
  });
  std::vector<THttpConnection> others;
  // 2*32+8 = 72 connections, more than the 32 workers, each served while one worker stays blocked.
  for (int i = 0; i < 2 * 32 + 8; ++i) others.emplace_back(s.Port);
  auto blocked = std::async(std::launch::async, [&] { return HttpGet(s.Port, "/wclientdat/w/block"); });
  // Waits so that the blocked request has taken a worker before the others start.
  std::this_thread::sleep_for(200ms);  // for it to reach a worker
  for (auto& c : others) {
    EXPECT_EQ(c.Get("/wclientdat/fast").Body, "inline /wclientdat/fast");
    EXPECT_EQ(c.Get("/wclientdat/w/x").Body, "worker /wclientdat/w/x ");
  }
  EXPECT_EQ(blocked.wait_for(0ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(blocked.get().Body, "worker /wclientdat/w/block ");
  std::lock_guard<std::mutex> hold(m);
  // The inline callback runs only on the loop threads, at most one per loop, and no loop thread
  // runs the worker handler.
  EXPECT_LE(loopThreads.size(), std::size_t(s.Server.EventLoopCount()));
  for (auto id : loopThreads) EXPECT_EQ(workerThreads.count(id), 0u) << "the loops run no handler of the workers";
}

// A loop thread the system holds back (here: held inside an inline answer) must not hold up the
// other connections, whichever loop thread would have served them before.
TEST(HttpApiServer, ALoopThreadHeldUpHoldsUpNoOtherConnection) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TServed s([](THttpServerRequest&) { return 404u; });
  // With a single loop, holding it would stall everything, so the test skips.
  if (s.Server.EventLoopCount() < 2) GTEST_SKIP() << "one loop thread on this machine";
  s.Server.SetOnRequestInline([&](THttpServerRequest& c) {
    if (c.URL == "/wclientdat/hold") released.wait();
    c.OutContent = "inline " + c.URL;
    return 200u;
  });
  auto held = std::async(std::launch::async, [&] { return HttpGet(s.Port, "/wclientdat/hold"); });
  std::this_thread::sleep_for(200ms);  // for it to reach a loop thread
  for (int i = 0; i < 16; ++i) {
    // Each new connection must be accepted and served in full by another loop within 2 s while one
    // loop is held.
    TRawReply r = RawExchange(s.Port, "GET /wclientdat/during HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 2s);
    EXPECT_TRUE(r.Closed && r.Bytes.find("inline /wclientdat/during") != std::string::npos) << "connection " << i;
  }
  EXPECT_EQ(held.wait_for(0ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(held.get().Body, "inline /wclientdat/hold");
}

TEST(HttpApiServer, AtTheCapTheLongestIdleConnectionMakesRoomAndOnlyBusyOnesRefuse) {
  THttpServerLimits limits;
  // With a cap of three, a newcomer closes the idle connection that was answered longest ago.
  // After idle[2] is used again, idle[1] becomes the oldest, so the second newcomer closes idle[1]
  // while idle[2] and the first newcomer stay open.
  limits.MaxConnections = 3;
  TServed s([](THttpServerRequest& c) {
    c.OutContent = "ok";
    return 200u;
  }, limits);
  std::vector<THttpConnection> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(s.Port);
    EXPECT_EQ(idle.back().Get("/wclientdat/x").Body, "ok");
    // The sleep spaces the idle start times so the order is certain.
    std::this_thread::sleep_for(20ms);  // distinct idle times
  }
  // Each newcomer closes the connection that has waited longest.
  std::vector<THttpConnection> newcomers;
  newcomers.emplace_back(s.Port);
  EXPECT_EQ(newcomers.back().Get("/wclientdat/new").Body, "ok");
  EXPECT_THROW(idle[0].Get("/wclientdat/x"), std::exception) << "the longest idle was closed";
  EXPECT_EQ(idle[2].Get("/wclientdat/x").Body, "ok");
  newcomers.emplace_back(s.Port);
  EXPECT_EQ(newcomers.back().Get("/wclientdat/new").Body, "ok");
  EXPECT_THROW(idle[1].Get("/wclientdat/x"), std::exception);
  EXPECT_EQ(idle[2].Get("/wclientdat/x").Body, "ok");
}

// A handler that holds "/wclientdat/hold" requests until released, and answers "ok".
struct THolding {
  // Released once through call_once, because set_value on a promise a second time throws.
  std::promise<void> Promise;
  std::shared_future<void> Released = Promise.get_future().share();
  std::once_flag Once;
  // Counts the handlers now waiting, so a test knows when every held request is inside the server.
  std::atomic<int> Held{0};
  void Release() {
    std::call_once(Once, [this] { Promise.set_value(); });
  }
  // Releases when it goes, so that a failed check never leaves the server waiting for a handler.
  struct TGuard {
    THolding& Holding;
    ~TGuard() { Holding.Release(); }
  };
  TOnHttpServerRequest Handler() {
    // The lambda captures `this`, so the THolding must outlive the server, which it does when it
    // is declared before the server.
    return [this](THttpServerRequest& c) {
      if (c.URL == "/wclientdat/hold") {
        ++Held;
        Released.wait();
      }
      c.OutContent = "ok";
      return 200u;
    };
  }
};

TEST(HttpApiServer, ConnectionsBeyondTheLimitAreClosedAtOnceWhenEveryOneHasARequestInHand) {
  THttpServerLimits limits;
  limits.MaxConnections = 3;
  THolding holding;
  TServed s(holding.Handler(), limits);
  std::vector<std::future<TRawReply>> held;
  THolding::TGuard guard{holding};
  for (int i = 0; i < 3; ++i)
    held.push_back(std::async(std::launch::async, [&] {
      return RawExchange(s.Port, "GET /wclientdat/hold HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 10s);
    }));
  ASSERT_TRUE(WaitUntil([&] { return holding.Held.load() == 3; }, 5s));
  // With all three connections holding a request in progress, none can make room, so the fourth is
  // closed at once with no answer.
  auto refused = RawExchange(s.Port, "GET /wclientdat/x HTTP/1.1\r\nHost: h\r\n\r\n", 5s);
  EXPECT_TRUE(refused.Closed);
  EXPECT_EQ(refused.Bytes, "");
  holding.Release();
  for (auto& h : held) EXPECT_EQ(h.get().Bytes.substr(0, 15), "HTTP/1.1 200 OK");
  // The held requests asked for "Connection: close", so the count returns to 0 once they are
  // answered.
  ASSERT_TRUE(WaitUntil([&] { return s.Server.OpenConnections() == 0; }, 5s));
  EXPECT_EQ(HttpGet(s.Port, "/wclientdat/x").Status, 200u);
}

namespace {

boost::asio::ip::tcp::socket ConnectFrom(boost::asio::io_context& io, const char* source, uint16_t port) {
  boost::asio::ip::tcp::socket socket(io);
  socket.open(boost::asio::ip::tcp::v4());
  socket.bind({boost::asio::ip::make_address(source), 0});
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

// True when the server closes `socket` within `limit` (what it sent before is read past).
bool ClosedByServer(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds limit) {
  // Waits in 20 ms polls. Data is read and dropped. A read of 0 bytes, or any error other than
  // EAGAIN or EWOULDBLOCK, counts as the server's close, and reaching the deadline counts as still
  // open.
  const auto end = Clock::now() + limit;
  char buf[4096];
  while (Clock::now() < end) {
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(socket.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

// The answer to a whole request sent on `socket`, read until its body of `size` bytes is in.
std::string AskOn(boost::asio::ip::tcp::socket& socket, const std::string& target) {
  // Reads until the end of the head is followed by the handler's "ok" body. It stops early on any
  // read error and returns what it has read.
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(req));
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\nok") == std::string::npos) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

}  // namespace

// One source holds every place with connections that never finish their head, opening a new one
// for each that goes; a newcomer must still be served, every time.
TEST(HttpApiServer, AtTheCapHalfOpenConnectionsMakeRoomOldestFirstSoANewcomerIsServed) {
  THttpServerLimits limits;
  // Six sockets fill the cap, alternately silent and part way through a head. Each round, a served
  // newcomer must close the oldest of them, so in round r the socket at index r is the oldest
  // still open. A new socket then refills the sixth place.
  limits.MaxConnections = 6;
  TServed s([](THttpServerRequest& c) {
    c.OutContent = "ok";
    return 200u;
  }, limits);
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> attack;
  auto open = [&] {
    attack.push_back(ConnectFrom(io, "127.0.0.1", s.Port));
    // Half of them send part of a head, half nothing at all.
    if (attack.size() % 2 == 0) boost::asio::write(attack.back(), boost::asio::buffer(std::string("GET /wclientdat/x HTTP/1.1\r\nHo")));
    std::this_thread::sleep_for(5ms);  // distinct times
  };
  for (int i = 0; i < 6; ++i) open();
  ASSERT_TRUE(WaitUntil([&] { return s.Server.OpenConnections() == 6; }, 5s));
  int served = 0;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    try {
      if (HttpGet(s.Port, "/wclientdat/new").Body == "ok") ++served;
    } catch (const std::exception&) {
    }
    // The newcomer is attempted even if it fails; the close of the oldest held socket is checked
    // either way.
    EXPECT_TRUE(ClosedByServer(attack[round], 2s)) << "the oldest half-open connection made room, round " << round;
    // The newcomer's connection is gone once the server has seen its client close.
    ASSERT_TRUE(WaitUntil([&] { return s.Server.OpenConnections() == 5; }, 5s)) << s.Server.OpenConnections();
    open();  // the attack takes the place back
    ASSERT_TRUE(WaitUntil([&] { return s.Server.OpenConnections() == 6; }, 5s)) << s.Server.OpenConnections();
  }
  EXPECT_EQ(served, kRounds);
  // After 20 rounds, the most recently opened socket has not been closed, so the server closed the
  // oldest first.
  EXPECT_FALSE(ClosedByServer(attack.back(), 100ms)) << "the newest attack connection still waits its turn";
}

TEST(HttpApiServer, OneAddressAtItsLimitMakesRoomFromItsOwnConnectionsOnly) {
  THttpServerLimits limits;
  limits.MaxConnectionsPerAddress = 3;
  THolding holding;
  TServed s(holding.Handler(), limits);
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> cafe;
  std::vector<std::future<std::string>> askers;
  THolding::TGuard guard{holding};
  for (int i = 0; i < 3; ++i) {
    cafe.push_back(ConnectFrom(io, "127.0.0.2", s.Port));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(WaitUntil([&] { return s.Server.OpenConnections() == 3; }, 5s));
  // Another address is not touched by this one's limit.
  boost::asio::ip::tcp::socket other = ConnectFrom(io, "127.0.0.1", s.Port);
  EXPECT_EQ(AskOn(other, "/wclientdat/x").substr(0, 15), "HTTP/1.1 200 OK");
  for (auto& c : cafe) EXPECT_FALSE(ClosedByServer(c, 50ms));
  // A fourth of the same address takes the place of its own oldest waiting connection.
  cafe.push_back(ConnectFrom(io, "127.0.0.2", s.Port));
  EXPECT_EQ(AskOn(cafe.back(), "/wclientdat/x").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(ClosedByServer(cafe[0], 2s));
  EXPECT_FALSE(ClosedByServer(other, 50ms));
  // With all three of its connections busy, a further one of that address is refused.
  for (int i = 1; i < 4; ++i) askers.push_back(std::async(std::launch::async, [&, i] { return AskOn(cafe[i], "/wclientdat/hold"); }));
  ASSERT_TRUE(WaitUntil([&] { return holding.Held.load() == 3; }, 5s));
  boost::asio::ip::tcp::socket refused = ConnectFrom(io, "127.0.0.2", s.Port);
  // All three sockets of that address hold a request, so a further socket from it is closed
  // without an answer.
  EXPECT_TRUE(ClosedByServer(refused, 2s));
  EXPECT_EQ(AskOn(other, "/wclientdat/x").substr(0, 15), "HTTP/1.1 200 OK");
  holding.Release();
  for (auto& a : askers) EXPECT_EQ(a.get().substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(HttpApiServer, ThousandsOfIdleConnectionsAtTheCapStillAdmitANewClient) {
  // One process holds both ends, so the count stays within the descriptor limit of the tests.
  constexpr int kIdle = 2000;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // Client and server ends both live in this process, so 2000 connections need about 4000
  // descriptors, plus a margin of 300. The soft limit is raised toward that figure within the hard
  // limit.
  if (files.rlim_cur < 2 * kIdle + 300) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * kIdle + 300);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // The test is skipped when the hard limit does not allow that many descriptors.
  if (files.rlim_cur < 2 * kIdle + 300) GTEST_SKIP() << "descriptor limit too low";
  THttpServerLimits limits;
  limits.MaxConnections = kIdle;
  TServed s([](THttpServerRequest& c) {
    c.OutContent = "ok";
    return 200u;
  }, limits);
  std::vector<THttpConnection> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(s.Port);
    ASSERT_EQ(idle.back().Get("/wclientdat/x").Body, "ok");
    // A connection's idle time starts when its answer is written, on its loop's thread; on a busy
    // machine two answered within microseconds may start in either order. The five that must go
    // first are set well apart from the rest.
    if (i == 4) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(s.Server.OpenConnections(), std::size_t(kIdle));
  std::vector<THttpConnection> newcomers;
  for (int i = 0; i < 5; ++i) {
    newcomers.emplace_back(s.Port);
    EXPECT_EQ(newcomers.back().Get("/wclientdat/new").Body, "ok");
  }
  // Five newcomers at the cap close the five idle connections answered first, the ones the 50 ms
  // gap set apart from the rest, and idle[5] stays open.
  for (int i = 0; i < 5; ++i) EXPECT_THROW(idle[i].Get("/wclientdat/x"), std::exception) << i;
  EXPECT_EQ(idle[5].Get("/wclientdat/x").Body, "ok");
}

TEST(HttpApiServer, ReleaseWaitsForRunningHandlers) {
  std::atomic<bool> entered{false}, finished{false};
  auto served = std::make_unique<TServed>([&](THttpServerRequest&) {
    entered = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
    return 200u;
  });
  // The port is copied because `served` is reset while this call may still be running. Errors are
  // ignored because the connection may end with the server.
  auto client = std::async(std::launch::async, [port = served->Port] {
    try {
      HttpGet(port, "/wclientdat/x");
    } catch (...) {
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, 5s));
  // Destroying the server returns only after the running handler has finished, so `finished` is
  // already true.
  served.reset();
  EXPECT_TRUE(finished.load());
  client.get();
}
