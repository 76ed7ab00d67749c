/*
 * Implements the front end's public calls and the shared response bodies. THttpBody holds plain
 * bytes, either its own or viewed in an owner, and keeps at most one coded form and one tag, each
 * set under a once_flag by whichever of the constructor or the first caller comes first. The
 * server constructor starts the sweep, one event loop thread per core and the first worker. The
 * destructor optionally drains, then stops and joins the loop before tearing down the pool, bucket
 * and loop objects. Configuration calls write through FCore->Change and read FCore->Snapshot,
 * while listeners, URLs and the Stopping check are guarded by FCore->Lock.
 */
#include "http/HttpApiServer.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange under C++20

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>

#include "http/HttpAccept.h"
#include "http/HttpServerCore.h"
#include "platform/AsciiText.h"
#include "platform/SystemMemory.h"

namespace net = boost::asio;
using TCore = THttpApiServer::TCore;

namespace {

// Error codes of AddUrl besides the socket's own (positive) error values.
constexpr int kErrorInvalidParameter = -1;
constexpr int kErrorNotSupported = -2;
constexpr int kErrorAlreadyExists = -3;

constexpr std::string_view kDeflateName = "deflate";

// Accepts at most five digits, so the value fits in unsigned before the range check. "0" passes
// and later binds a free port, while signs and blanks fail.
bool ParsePort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > 65535) return false;
  port = uint16_t(value);
  return true;
}

}  // namespace

// FOwnPlain is declared before FPlain, so it is built first and FPlain views the moved-in string.
THttpBody::THttpBody(std::string plain) : FOwnPlain(std::move(plain)), FPlain(FOwnPlain) {}

THttpBody::THttpBody(std::string plain, std::string deflated) : THttpBody(std::move(plain)) {
  FOwnCoded = std::move(deflated);
  // Using the once flag here means a later Coded call for "deflate" returns this form without
  // coding again.
  std::call_once(FCodeOnce, [&] {
    FCodedBy = kDeflateName;
    FCoded = std::string_view(FOwnCoded);
  });
}

THttpBody::THttpBody(std::shared_ptr<const void> owner, std::string_view plain, std::string_view deflated)
    : FOwner(std::move(owner)), FPlain(plain) {
  // An empty `deflated` leaves the flag unused, so the first Coded call codes the body itself.
  if (!deflated.empty()) {
    std::call_once(FCodeOnce, [&] {
      FCodedBy = kDeflateName;
      FCoded = deflated;
    });
  }
}

THttpBody::THttpBody(std::shared_ptr<const void> owner, std::string_view plain, std::string storedHeaders,
                     std::size_t headerSize, std::size_t run)
    : FOwner(std::move(owner)), FPlain(plain) {
  // FOwnCoded is filled before the view is made, so the THttpBytes below interleaves these headers
  // with runs of FPlain.
  FOwnCoded = std::move(storedHeaders);
  std::call_once(FCodeOnce, [&] {
    FCodedBy = kDeflateName;
    FCoded = THttpBytes(FPlain, FOwnCoded, headerSize, run);
  });
}

THttpBytes::THttpBytes(std::string_view plain, std::string_view headers, std::size_t headerSize, std::size_t run)
    : FRun(plain), FHeaders(headers), FHeaderSize(headerSize), FRunSize(run) {}

std::string THttpBytes::Gathered() const {
  std::string out;
  out.reserve(size());
  // SIZE_MAX pieces means there is no piece limit, so every byte is appended.
  Pieces(0, size(), SIZE_MAX, [&out](const char* data, std::size_t n) { out.append(data, n); });
  return out;
}

THttpBytes THttpBody::Coded(const THttpSocketCompress& coder, std::string& scratch) const {
  // The first coder asked decides the kept form. A coder with another Name later codes into
  // `scratch` on every call.
  std::call_once(FCodeOnce, [&] {
    FOwnCoded = coder.Encode(FPlain);
    FCoded = std::string_view(FOwnCoded);
    FCodedBy = coder.Name;
  });
  if (FCodedBy == coder.Name) return FCoded;
  scratch = coder.Encode(FPlain);
  return std::string_view(scratch);
}

// A shared OutBody takes precedence over OutContent.
std::string_view ResponseBody(const THttpServerRequest& ctxt) {
  return ctxt.OutBody ? ctxt.OutBody->Plain() : std::string_view(ctxt.OutContent);
}

const std::string& THttpBody::Tag(THttpEntityTagger tagger) const {
  // The first tagger fixes the tag, and a different tagger passed later still gets that tag.
  std::call_once(FTagOnce, [&] { FTag = tagger(FPlain); });
  return FTag;
}



std::size_t DefaultBodyCacheBytes() {
  // For example, 16 GB of memory gives 1 GB, and 512 MB gives 32 MB, which is raised to 64 MB.
  constexpr uint64_t kLeast = 64ull << 20, kMost = 1ull << 30;
  return std::size_t(std::clamp(PhysicalMemoryBytes() / 16, kLeast, kMost));
}

THttpApiServer::THttpApiServer(THttpServerLimits limits) : FCore(std::make_shared<TCore>(limits)) {
  // The sweep, the loop threads and the first worker are all started while Lock is held.
  std::lock_guard<std::mutex> hold(FCore->Lock);
  TEventLoop& loop = FCore->Loop;
  SweepExpired(loop, FCore->SweepInterval());
  for (int i = TEventLoop::ThreadCountForThisMachine(); i > 0; --i) loop.Threads.emplace_back(RunLoop, std::ref(*loop.Io));
  FCore->Pool.Add(1);
}

THttpApiServer::~THttpApiServer() {
  // With a grace period, the destructor stops accepting, then polls the connection count every 5
  // ms until it is zero or the deadline passes.
  if (FCore->Limits.StopGrace.count() > 0) {
    StopAccepting(*FCore);
    const auto until = std::chrono::steady_clock::now() + FCore->Limits.StopGrace;
    while (FCore->Connections.load() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stopping is set before the loop stops, so late accept handlers return, and AddUrl, which
  // checks it under Lock, binds no new listener.
  FCore->Stopping.store(true);
  {
    std::lock_guard<std::mutex> hold(FCore->Lock);
    FCore->Loop.Work.reset();
    FCore->Loop.Io->stop();
  }
  // The loop threads are joined before the pool stops and before any object the handlers use is
  // destroyed.
  for (auto& thread : FCore->Loop.Threads) thread.join();
  // Running handlers finish; their answers land in stopped loops and are dropped with them.
  FCore->Pool.Stop();
  FCore->Listeners.clear();
  FCore->Bucket.Clear();  // senders waiting for the cap go before the loop their sockets belong to
  // Destroying the loop destroys its pending steps and with them its connections.
  FCore->Loop.Sweep.reset();
  FCore->Loop.Pacer.reset();
  FCore->Loop.Io.reset();
}
void THttpApiServer::SetMaxBandwidth(uint32_t Value) { FCore->Bucket.SetRate(Value); }

uint32_t THttpApiServer::MaxBandwidth() const { return FCore->Bucket.Rate(); }

// aRegisterURI and aContext belong to the specified call; this front end needs neither.
int THttpApiServer::AddUrl(const std::string& aRoot, const std::string& aPort, bool Https,
                           const std::string& aDomainName, [[maybe_unused]] bool aRegisterURI,
                           [[maybe_unused]] uint64_t aContext) {
  if (Https) return kErrorNotSupported;
  const std::string host(TrimBlanks(aDomainName));
  std::string root(TrimBlanks(aRoot));
  // An empty port text means port 80.
  const std::string portText = aPort.empty() ? std::string("80") : aPort;
  uint16_t port = 0;
  if (host.empty() || !ParsePort(portText, port)) return kErrorInvalidParameter;
  // "/" takes every path of the port (the metrics listener); an empty root stays "//".
  if (root != "/") {
    // For example, "api" becomes "/api/" and "/x/" stays as it is. An empty root becomes "/", then
    // "//" because its size is 1.
    if (root.empty() || root.front() != '/') root.insert(root.begin(), '/');
    if (root.size() == 1 || root.back() != '/') root += '/';
  }
  std::optional<net::ip::address> address;
  if (host != "+" && host != "*") {
    boost::system::error_code ec;
    auto parsed = net::ip::make_address(host, ec);
    if (!ec) address = parsed;  // a host name binds every interface, as "+" does
  }

  std::lock_guard<std::mutex> hold(FCore->Lock);
  if (FCore->Stopping.load()) return kErrorNotSupported;
  TCore::TListener* listener = nullptr;
  // Port 0 always binds a new listener on a free port, so it is never checked for duplicates.
  if (port != 0) {
    for (auto& l : FCore->Listeners)
      if (l->Port == port) listener = l.get();
    if (listener) {
      auto config = FCore->Snapshot();
      // Roots are compared ignoring ASCII case, so "/Api/" duplicates "/api/" on the same port.
      for (const auto& route : config->Routes)
        if (route.Port == port && SameTextAscii(route.Root, root))
          return kErrorAlreadyExists;
    }
  }
  if (!listener) {
    auto fresh = std::make_unique<TCore::TListener>(*FCore->Loop.Io);
    // Positive socket error values are returned as they are, and an error with value 0 maps to
    // kErrorInvalidParameter.
    if (auto ec = Listen(fresh->Acceptor, address, port)) return ec.value() ? ec.value() : kErrorInvalidParameter;
    // The port is read back from the socket, so a port "0" request records the port the system
    // chose.
    fresh->Port = fresh->Acceptor.local_endpoint().port();
    listener = fresh.get();
    FCore->Listeners.push_back(std::move(fresh));
    // Accept is armed while Lock is held, the same lock StopAccepting takes to close listeners.
    Accept(FCore, listener);
  }
  FCore->Change([&](THttpConfig& c) { c.Routes.push_back({listener->Port, root}); });
  // The URL keeps the port text exactly as given, for example "080", except when the port is 0.
  FCore->Urls.push_back("http://" + host + ":" + (port == 0 ? std::to_string(listener->Port) : portText) + root);
  FCore->LastPort = listener->Port;
  return 0;
}

void THttpApiServer::RegisterCompress(const THttpSocketCompress& aFunction, std::size_t aCompressMinSize) {
  // Registering the same name again only updates MinSize. Past kMaxCodings a new coding is
  // silently dropped, and CodingNames stays a comma-joined list.
  FCore->Change([&](THttpConfig& c) {
    for (auto& coding : c.Codings) {
      if (coding.Coder.Name == aFunction.Name) {
        coding.MinSize = aCompressMinSize;
        return;
      }
    }
    if (c.Codings.size() >= kMaxCodings) return;
    c.Codings.push_back({aFunction, aCompressMinSize});
    if (!c.CodingNames.empty()) c.CodingNames += ',';
    c.CodingNames += aFunction.Name;
  });
}

void THttpApiServer::SetOnRequest(TOnHttpServerRequest aRequest) {
  FCore->Change([&](THttpConfig& c) { c.OnRequest = std::move(aRequest); });
}

void THttpApiServer::SetOnRequestInline(TOnHttpServerRequest aRequest) {
  FCore->Change([&](THttpConfig& c) { c.OnRequestInline = std::move(aRequest); });
}

void THttpApiServer::SetEntityTagger(THttpEntityTagger aTagger) {
  FCore->Change([&](THttpConfig& c) { c.Tagger = aTagger; });
}

void THttpApiServer::SetOnResponse(TOnHttpResponse aObserver) {
  FCore->Change([&](THttpConfig& c) { c.OnResponse = std::move(aObserver); });
}

void THttpApiServer::Clone(int ChildThreadCount) {
  // Workers are added only once, which the Cloned flag enforces, and at most kMaxWorkers - 1 = 256
  // of them.
  if (ChildThreadCount <= 0 || !FCore->Snapshot()->OnRequest) return;
  std::lock_guard<std::mutex> hold(FCore->Lock);
  if (FCore->Cloned || FCore->Stopping.load()) return;
  FCore->Cloned = true;
  FCore->Pool.Add(std::min(ChildThreadCount, kMaxWorkers - 1));
}

std::string THttpApiServer::GetRegisteredUrl() const {
  std::lock_guard<std::mutex> hold(FCore->Lock);
  std::string joined;
  for (const auto& url : FCore->Urls) {
    if (!joined.empty()) joined += ',';
    joined += url;
  }
  return joined;
}

uint16_t THttpApiServer::BoundPort() const {
  std::lock_guard<std::mutex> hold(FCore->Lock);
  return FCore->LastPort;
}

// No lock is taken because Threads is filled only in the constructor.
int THttpApiServer::EventLoopCount() const { return int(FCore->Loop.Threads.size()); }

int THttpApiServer::WorkerCount() const {
  std::lock_guard<std::mutex> hold(FCore->Lock);
  return FCore->Pool.Count();
}

std::size_t THttpApiServer::OpenConnections() const { return FCore->Connections.load(); }

std::string AddUrlErrorText(int code) {
  // The negative codes are this file's own, and any other value is read as a system error value.
  switch (code) {
    case 0: return "no error";
    case kErrorInvalidParameter: return "invalid address or port";
    case kErrorNotSupported: return "not supported";
    case kErrorAlreadyExists: return "address already registered";
    default: return std::system_category().message(code);
  }
}
