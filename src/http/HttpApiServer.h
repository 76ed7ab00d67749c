// The HTTP/1.1 front end: accepts clients on the registered ports, hands every request under a
// registered root to one request callback on a fixed pool of worker threads, and sends the answer
// with the deflate content coding and one bandwidth cap for all connections together.
// Connections share one event loop run by a thread per core; an answer that is in memory may be
// made there by the inline callback, every other request waits on one queue that any idle worker takes.
// The configuration calls (AddUrl, SetMaxBandwidth, RegisterCompress, SetOnRequest, Clone...) may come
// from any thread, also while serving; the callback runs on the workers, up to one per worker at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct THttpSocketCompress;

// The bytes of an answer's body: one run, or a coded form made of plain bytes held elsewhere cut
// in runs of a fixed length, each after a header of a fixed size (its headers one after another in
// `headers`), so that the coded form costs no copy of the plain bytes.
class THttpBytes {
 public:
  THttpBytes() = default;
  THttpBytes(std::string_view run) : FRun(run) {}  // NOLINT: any run of bytes is one
  THttpBytes(std::string_view plain, std::string_view headers, std::size_t headerSize, std::size_t run);

  std::size_t size() const { return FHeaders.size() + FRun.size(); }
  // The bytes in one string: a copy, for checks and tools.
  std::string Gathered() const;
  bool empty() const { return size() == 0; }
  // Calls add(data, length) for the pieces that hold bytes `pos` on, at most `len` bytes and at
  // most `maxPieces` pieces; returns the pieces given.
  template <typename TAdd>
  std::size_t Pieces(std::size_t pos, std::size_t len, std::size_t maxPieces, TAdd add) const;

 private:
  std::string_view FRun;      // the bytes, or the plain bytes the runs are cut from
  std::string_view FHeaders;  // empty for one run
  std::size_t FHeaderSize = 0, FRunSize = 0;
};

template <typename TAdd>
std::size_t THttpBytes::Pieces(std::size_t pos, std::size_t len, std::size_t maxPieces, TAdd add) const {
  std::size_t count = 0;
  len = std::min(len, size() - std::min(pos, size()));
  if (FHeaders.empty()) {
    if (len > 0 && maxPieces > 0) add(FRun.data() + pos, len), ++count;
    return count;
  }
  const std::size_t stride = FHeaderSize + FRunSize;
  while (len > 0 && count < maxPieces) {
    const std::size_t block = pos / stride, at = pos % stride;
    std::string_view piece = at < FHeaderSize ? FHeaders.substr(block * FHeaderSize + at, FHeaderSize - at)
                                              : FRun.substr(block * FRunSize + (at - FHeaderSize), FRunSize - (at - FHeaderSize));
    piece = piece.substr(0, len);
    if (piece.empty()) break;
    add(piece.data(), piece.size());
    ++count;
    pos += piece.size();
    len -= piece.size();
  }
  return count;
}

// A response body that any number of answers send without copying it: the bytes never change once
// made, and a coded form is made at most once, by the first answer that needs it.
class THttpBody {
 public:
  explicit THttpBody(std::string plain);
  // Holds `plain` and `deflated`, its form under the coding named "deflate".
  THttpBody(std::string plain, std::string deflated);
  // Bytes held by `owner`; `deflated`, when not empty, is their form under the coding named "deflate".
  THttpBody(std::shared_ptr<const void> owner, std::string_view plain, std::string_view deflated = {});
  // Bytes held by `owner` whose deflate form is the bytes themselves in stored blocks: their
  // headers (`headerSize` bytes each, one for every `run` bytes) are held here, the bytes are not
  // copied.
  THttpBody(std::shared_ptr<const void> owner, std::string_view plain, std::string storedHeaders,
            std::size_t headerSize, std::size_t run);
  THttpBody(const THttpBody&) = delete;
  THttpBody& operator=(const THttpBody&) = delete;

  std::string_view Plain() const { return FPlain; }
  // False when the bytes belong to an owner shared with others.
  bool OwnsBytes() const { return !FOwner; }
  // The body under `coder`. The first coding asked keeps its form in the body; another one codes
  // into `scratch` on every call.
  THttpBytes Coded(const THttpSocketCompress& coder, std::string& scratch) const;
  // The entity tag of the plain bytes, made once by the first `tagger` asked.
  const std::string& Tag(std::string (*tagger)(std::string_view plain)) const;

 private:
  std::shared_ptr<const void> FOwner;
  std::string FOwnPlain;
  std::string_view FPlain;
  mutable std::once_flag FCodeOnce;
  mutable std::string_view FCodedBy;  // the coding name of the kept form
  mutable std::string FOwnCoded;
  mutable THttpBytes FCoded;
  mutable std::once_flag FTagOnce;
  mutable std::string FTag;
};
using THttpBodyRef = std::shared_ptr<const THttpBody>;

struct THttpServerRequest;
// The callback's result is the response status.
using TOnHttpServerRequest = std::function<uint32_t(THttpServerRequest&)>;

// The request context the callback receives: raw 8-bit strings, one context per request.
// The handler reads URL alone; the other request fields are filled as the front-end contract
// specifies them.
struct THttpServerRequest {
  std::string URL;            // the request target exactly as in the request line
  std::string Method;
  std::string InHeaders;      // "Name: value" CR LF per header, then "RemoteIP: <address>" CR LF
  std::string InContent;
  std::string InContentType;
  std::string RemoteIP;       // left empty: the address reaches the callback only through InHeaders
  std::string OutContent;     // set by the callback: the response body
  THttpBodyRef OutBody;       // or this shared body instead, which then takes precedence
  std::string OutContentType; // set by the callback: no Content-Type header when empty
  // Set by the inline callback that passes the request on to the workers: what the worker runs
  // in place of the request callback, holding what the inline one already made of the request.
  TOnHttpServerRequest WorkerAnswer;
};

// The bytes the answer to `ctxt` carries (before any content coding).
std::string_view ResponseBody(const THttpServerRequest& ctxt);

// What the inline callback returns for a request it cannot answer without blocking: the request
// then goes to the workers' queue and its WorkerAnswer, or else the callback of SetOnRequest,
// answers it.
inline constexpr uint32_t kHttpNeedsWorker = 0xFFFFFFFFu;

// A content coding: the token clients list in Accept-Encoding and the coder of a whole body.
struct THttpSocketCompress {
  std::string_view Name;
  std::string (*Encode)(std::string_view data);
};
// Makes the strong entity tag of a body from its plain bytes: the same bytes, the same tag.
using THttpEntityTagger = std::string (*)(std::string_view plain);

// What the response observer learns of every answer, once it is sent.
struct THttpResponseInfo {
  uint32_t Status = 0;
  std::size_t RawBytes = 0;   // the body before coding; 0 when no body went out
  std::size_t SentBytes = 0;  // the body as sent
  std::chrono::microseconds Duration{0};  // from the request read to the answer sent
};
using TOnHttpResponse = std::function<void(const THttpResponseInfo&)>;

// The budget of the answers kept for reuse when none is given: a sixteenth of the machine's
// memory, from 64 MB to 1 GB (64 MB when the machine does not say).
std::size_t DefaultBodyCacheBytes();

// Limits that protect the server from bad or slow clients. Tests shorten the times.
struct THttpServerLimits {
  std::size_t HeaderLimit = 16 * 1024;  // request line and headers; beyond: 431 and close
  std::size_t BodyLimit = 64 * 1024;    // request body; beyond: 413 and close
  std::chrono::milliseconds HeaderTimeout{15000};  // to receive a whole request once it begins
  std::chrono::milliseconds IdleTimeout{60000};    // between requests of a keep-alive connection
  std::chrono::milliseconds SendTimeout{60000};    // a send that makes no progress for this long closes
  // At the cap the connection that has held its place longest without a whole request (idle
  // between requests, or still sending its head) is closed to admit a new one; a newcomer is closed
  // at once only when every connection has a request in hand.
  std::size_t MaxConnections = 10000;
  // The most one client address may hold, with the same rule among its own connections: enough for
  // an internet café of several hundred seats behind one address, each game client with a few
  // connections, yet a quarter of the cap, so one address cannot hold every place.
  std::size_t MaxConnectionsPerAddress = 2500;
  std::size_t BodyCacheBytes = DefaultBodyCacheBytes();  // answers kept by the request service for reuse
  // "Cache-Control: max-age=N" on answers with an entity tag; none: no such header.
  std::optional<uint32_t> CacheMaxAge;
  // At release: how long answers under way may take to finish after the listeners close and idle
  // connections go; 0 closes everything at once.
  std::chrono::milliseconds StopGrace{0};
};

// The text of an error code returned by THttpApiServer::AddUrl.
std::string AddUrlErrorText(int code);

class THttpApiServer {
 public:
  static constexpr int kMaxWorkers = 257;  // the first worker and at most 256 clones
  static constexpr std::size_t kMaxCodings = 32;

  // Starts the first worker; nothing is received until an address is registered.
  explicit THttpApiServer(THttpServerLimits limits = {});
  // Stops receiving (new connections are refused), lets the answers under way finish within the
  // limits' StopGrace, then closes every connection and waits for every worker.
  ~THttpApiServer();
  THttpApiServer(const THttpApiServer&) = delete;
  THttpApiServer& operator=(const THttpApiServer&) = delete;

  // Caps the total send rate in bytes per second; 0 removes the cap, 1 to 1023 become 1024.
  void SetMaxBandwidth(uint32_t Value);
  uint32_t MaxBandwidth() const;

  // Binds the port on every interface (host "+") or on the given address and registers
  // "http://host:port/root/". Returns 0, or an error code and changes nothing (port taken, address
  // already registered, bad port text, HTTPS asked for). Port "0" binds a free port. The root "/"
  // takes every request target of the port.
  int AddUrl(const std::string& aRoot, const std::string& aPort, bool Https = false,
             const std::string& aDomainName = "*", bool aRegisterURI = false, uint64_t aContext = 0);
  // Registers a coding for bodies of at least aCompressMinSize bytes; the same name again only
  // replaces the minimum size. At most kMaxCodings.
  void RegisterCompress(const THttpSocketCompress& aFunction, std::size_t aCompressMinSize);
  void SetOnRequest(TOnHttpServerRequest aRequest);
  // An optional callback run on the event loop before the workers are asked: it answers what is in
  // memory and must never block; kHttpNeedsWorker passes the request on to the workers.
  void SetOnRequestInline(TOnHttpServerRequest aRequest);
  // Tags every 200 answer with a body (ETag, and 304 for a client that holds it); none: no tags.
  void SetEntityTagger(THttpEntityTagger aTagger);
  // Called once for every answer sent, on the event loop; it must never block.
  void SetOnResponse(TOnHttpResponse aObserver);
  // Starts further workers once: nothing when no callback is set, the count is not positive, or
  // workers were already added; counts above 256 are cut to 256.
  void Clone(int ChildThreadCount);
  // The registered addresses joined with ",".
  std::string GetRegisteredUrl() const;

  // The port the last successful AddUrl bound (0 when none), for callers that passed port "0".
  uint16_t BoundPort() const;
  int WorkerCount() const;
  int EventLoopCount() const;
  std::size_t OpenConnections() const;

  struct TCore;

 private:
  std::shared_ptr<TCore> FCore;
};
