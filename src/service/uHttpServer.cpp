#include "service/uHttpServer.h"

#include "catalogue/uGameLib.h"
#include "formats/MD5.h"
#include "formats/ZStream.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/HUtil32.h"
#include "service/FrontEndCoding.h"
#include "service/Metrics.h"
#include "service/ServiceState.h"

#include <algorithm>
#include <ctime>

void TWorkLog::LogsOut(const std::string& msg) {
  const std::string line = AnsiFromUtf8(NowDateTimeText() + " " + msg + "\r\n");
  std::lock_guard<std::mutex> hold(FLock);
  AppendFileBytes(WorkLogsFile, line);
}

std::string GetErrorMsg(int32_t nCode) {
  std::string page = std::string("</table></p><p><i>Powered by ") + kVendorHost + " <strong>\r\n";
  if (nCode != 0) page += "Error Code: " + std::to_string(nCode) + "\r\n";
  page += std::string("</strong></i> - <a href=") + kVendorUrl + ">" + kVendorUrl + "/</a></p></body></html>\r\n";
  return AnsiFromUtf8(page);
}

namespace {

constexpr char kContentType[] = "text/html; charset=UTF-8";

std::string StartFailureLine(uint16_t port, const std::string& reason) {
  return "微端服务器启动异常！[port " + std::to_string(port) + ": " + reason + "]";
}

}  // namespace

std::string ServiceAddressProblem(const TServiceSettings& Settings) {
  // Port 0 is refused as Open refuses it, as an invalid port.
  const int rc = Settings.Port == 0 ? -1 : ProbeListen(Settings.ListenHost, std::to_string(Settings.Port));
  return rc == 0 ? std::string() : StartFailureLine(Settings.Port, AddUrlErrorText(rc));
}

TNuvoHttpServer::TNuvoHttpServer(std::shared_ptr<TGameLib> GameLib, const TServiceSettings& Settings, TLogSink Log,
                                 TTickSource Tick, THttpServerLimits Limits, std::shared_ptr<TServiceMetrics> Metrics)
    : FGameLib(std::move(GameLib)),
      FSettings(Settings),
      FTick(Tick ? std::move(Tick) : TTickSource(GetTickCount64)),
      FLog(std::move(Log)),
      FMetrics(Metrics ? std::move(Metrics) : std::make_shared<TServiceMetrics>()),
      FWorkLog(Settings.WorkLogDir + "/" + DateTimeStamp(std::time(nullptr)) + ".log"),
      FBodies(Limits.BodyCacheBytes, [this](uint64_t since) { return StaleLibraryBodies(since); }) {
  g_boStart = false;
  CompressIndexesTables = FGameLib ? FGameLib->GetIndexes() : ZlibCompress("", 4);
  FIndexBody = std::make_shared<THttpBody>(CompressIndexesTables, RawDeflate(CompressIndexesTables, 1));
  NuvoServer = std::make_unique<THttpApiServer>(Limits);
  NuvoServer->SetEntityTagger(EntityTag);
  NuvoServer->SetOnResponse([metrics = FMetrics](const THttpResponseInfo& r) {
    metrics->CountResponse(r.RawBytes, r.SentBytes, r.Duration);
  });
  KeyPassBytes = MD5String(Settings.WClientPass);
  if (!DirectoryExists(Settings.WorkLogDir)) ForceDirectories(Settings.WorkLogDir);
  // A replaced catalogue's maps and wavs go when it does, not when each shard is next looked up.
  if (FGameLib) FReplacedObserver = FGameLib->ObserveReplaced([this](uint64_t generation) { FBodies.Advance(generation); });
}

TNuvoHttpServer::~TNuvoHttpServer() {
  if (FGameLib) FGameLib->UnobserveReplaced(FReplacedObserver);
  g_boStart = false;
  NuvoServer.reset();
}

std::string TNuvoHttpServer::Open(const TServiceSettings& Settings) {
  const uint16_t port = Settings.Port;
  if (port == 0) {
    // Binding port 0 would serve on a port nobody configured.
    FLog(StartFailureLine(port, AddUrlErrorText(-1)));
    return {};
  }
  try {
    // Megabytes to bytes per second, in 32 bits as the front end takes it.
    NuvoServer->SetMaxBandwidth(static_cast<uint32_t>(Settings.MaxBandwidth) << 20);
    const int rc = NuvoServer->AddUrl("wclientdat", std::to_string(port), false, Settings.ListenHost, true, 0);
    NuvoServer->RegisterCompress(CompressDeflate, 1024);
    NuvoServer->SetOnRequest([this](THttpServerRequest& c) { return Process(c); });
    NuvoServer->SetOnRequestInline([this](THttpServerRequest& c) { return ProcessInMemory(c); });
    NuvoServer->Clone(31);
    if (NuvoServer->GetRegisteredUrl().empty()) {
      // Nothing listens: a failed start, not a running service.
      FLog(StartFailureLine(port, AddUrlErrorText(rc)));
      return {};
    }
    FLog("微端服务器启动完毕！[" + std::to_string(port) + "]");
    // What the operator can open, not the every-interface address the port is bound on.
    FUrl = "http://" + ReachableUrlHost(Settings.ListenHost) + ":" + std::to_string(port) + "/wclientdat/";
    g_boStart = true;
    return FUrl;
  } catch (const std::exception& e) {
    FLog(std::string("微端服务器启动异常！[") + e.what() + "]");
    return g_boStart ? FUrl : std::string();
  }
}

size_t TNuvoHttpServer::CheckIndexesCount() const { return CheckIndexesTime.Count(); }

// A full disk must not cost the client its answer or the operator a flood of lines: the failure
// is counted, and told once a minute until a line is written again.
void TNuvoHttpServer::WriteWorkLog(const std::string& logLine) {
  try {
    LogsOut(logLine);
    if (FWorkLogReportedAt.load(std::memory_order_relaxed) != kWorkLogWorks) FWorkLogReportedAt = kWorkLogWorks;
  } catch (const std::exception& e) {
    FMetrics->CountWorkLogFailure();
    const int64_t now = static_cast<int64_t>(FTick());
    int64_t last = FWorkLogReportedAt.load();
    if ((last == kWorkLogWorks || now - last >= kWorkLogReportInterval) &&
        FWorkLogReportedAt.compare_exchange_strong(last, now))
      FLog(std::string("工作日志写入失败，拒绝的请求照常回答：") + e.what());
  }
}

uint32_t TNuvoHttpServer::Refuse(THttpServerRequest& Ctxt, int32_t nCode, const std::string& logLine) {
  WriteWorkLog(logLine);
  ++g_nDataRead404;
  FMetrics->CountRequest(TWClientRequestKind::Refused, RefusalOutcome(nCode));
  Ctxt.OutContent = GetErrorMsg(nCode);
  Ctxt.OutContentType = kContentType;
  return 404;
}

uint32_t TNuvoHttpServer::AnswerCheckIndexes(THttpServerRequest& Ctxt, const std::string& sEncode) {
  if (!CheckIndexesTime.Admit(sEncode, static_cast<int64_t>(FTick()))) {
    FMetrics->CountRequest(TWClientRequestKind::CheckIndexes, TRequestOutcome::TooSoon);
    Ctxt.OutContent = GetErrorMsg(-99);
    Ctxt.OutContentType = kContentType;
    return 404;
  }
  FMetrics->CountRequest(TWClientRequestKind::CheckIndexes, TRequestOutcome::Answered);
  Ctxt.OutBody = FIndexBody;
  Ctxt.OutContentType = kContentType;
  return 200;
}

uint32_t TNuvoHttpServer::Process(THttpServerRequest& Ctxt) {
  try {
    return Answer(Ctxt, ParseWClientRequest(Ctxt.URL, KeyPassBytes), true);
  } catch (const std::exception& e) {
    LogHandlerError(Ctxt.URL, e);
    throw;  // the front end answers 500, with a page that names no detail
  }
}

uint32_t TNuvoHttpServer::ProcessInMemory(THttpServerRequest& Ctxt) {
  try {
    return Answer(Ctxt, ParseWClientRequest(Ctxt.URL, KeyPassBytes), false);
  } catch (const std::exception& e) {
    LogHandlerError(Ctxt.URL, e);
    throw;
  }
}

void TNuvoHttpServer::LogHandlerError(const std::string& url, const std::exception& e) {
  // Any client can make a broken work log fail request after request: the same failure is told
  // once per interval, not once per request.
  const int64_t now = static_cast<int64_t>(FTick());
  {
    std::lock_guard hold(FErrorLock);
    if (FLastError == e.what() && now - FLastErrorTick < kErrorLogInterval) return;
    FLastError = e.what();
    FLastErrorTick = now;
  }
  FLog("[Exception] TNuvoHttpServer::Process " + EscapeControlBytes(Utf8FromAnsi(url)) + " " +
                 EscapeControlBytes(e.what()));
}

// Kept bodies are keyed "<library key>|H" and "<library key>|<image>" (maps and wavs "M|", "W|").
std::optional<std::vector<std::string>> TNuvoHttpServer::StaleLibraryBodies(uint64_t since) const {
  if (!FGameLib) return std::nullopt;
  std::optional<std::vector<std::string>> keys = FGameLib->LibrariesChangedSince(since);
  if (keys) {
    for (std::string& key : *keys) key += '|';
  }
  return keys;
}

namespace {

// The key of a header or image body in the body cache.
std::string LibraryCacheKey(const TWClientRequest& request) {
  std::string cacheKey = request.Key;
  cacheKey += request.Kind == TWClientRequestKind::Header ? "|H" : "|" + std::to_string(request.nIndex);
  return cacheKey;
}

}  // namespace

// A request the event loop parsed and could not answer without a file: the worker takes it as it
// is, with the cache key and generation of the lookup that missed, and only reads and answers.
struct TNuvoHttpServer::TWorkerJob {
  TWClientRequest Request;
  std::string CacheKey;
  uint64_t Generation = 0;
};

uint32_t TNuvoHttpServer::PassToWorker(THttpServerRequest& Ctxt, TWorkerJob job) {
  Ctxt.WorkerAnswer = [this, job = std::move(job)](THttpServerRequest& c) -> uint32_t {
    try {
      return AnswerOnWorker(c, job);
    } catch (const std::exception& e) {
      LogHandlerError(c.URL, e);
      throw;  // as from Process
    }
  };
  return kHttpNeedsWorker;
}

uint32_t TNuvoHttpServer::AnswerOnWorker(THttpServerRequest& Ctxt, const TWorkerJob& job) {
  if (job.Request.Kind == TWClientRequestKind::Refused) return Refuse(Ctxt, job.Request.nCode, job.Request.LogLine);
  return Answered(Ctxt, job.Request, ReadLibraryBody(job.Request, job.CacheKey, job.Generation));
}

// Reads a header or image body from its library and keeps it for later requests.
THttpBodyRef TNuvoHttpServer::ReadLibraryBody(const TWClientRequest& request, const std::string& cacheKey,
                                              uint64_t generation) {
  auto body = std::make_shared<const THttpBody>(request.Kind == TWClientRequestKind::Header
                                                    ? FGameLib->GetHeaderBuff(request.Key)
                                                    : FGameLib->GetImageBuff(request.Key, request.nIndex));
  FBodies.Insert(cacheKey, generation, body);
  return body;
}

// The same for an image whose bytes are at hand without waiting; nothing when the read would wait.
THttpBodyRef TNuvoHttpServer::ReadImageNoWait(const TWClientRequest& request, const std::string& cacheKey,
                                              uint64_t generation) {
  if (request.Kind != TWClientRequestKind::Image) return nullptr;
  std::optional<std::string> bytes = FGameLib->GetImageBuffNoWait(request.Key, request.nIndex);
  if (!bytes) return nullptr;
  auto body = std::make_shared<const THttpBody>(std::move(*bytes));
  FBodies.Insert(cacheKey, generation, body);
  return body;
}

// The body of a map or wav request: the stored bytes themselves, in one body per file and
// catalogue state, so that its tag is made once and not on every request.
THttpBodyRef TNuvoHttpServer::StoredFileBody(const TWClientRequest& request) {
  const bool map = request.Kind == TWClientRequestKind::Map;
  const uint64_t generation = FGameLib->Generation();  // before the lookup, as for library bodies
  const std::string cacheKey = (map ? "M|" : "W|") + request.Key;
  if (THttpBodyRef kept = FBodies.Find(cacheKey, generation)) return kept;
  const std::shared_ptr<const TNuvoBuffer> entry = map ? FGameLib->GetMap(request.Key) : FGameLib->GetWav(request.Key);
  if (!entry) return nullptr;
  // A zlib stream does not compress again: its deflate form is itself in stored blocks.
  const std::string_view plain = std::string_view(entry->Buffer).substr(0, size_t(entry->nSize));
  auto body = std::make_shared<const THttpBody>(entry, plain, StoredBlockHeaders(plain.size()), kStoredBlockHeader,
                                                kStoredBlockMax);
  FBodies.Insert(cacheKey, generation, body);
  return body;
}

uint32_t TNuvoHttpServer::Answer(THttpServerRequest& Ctxt, TWClientRequest request, bool mayBlock) {
  if (request.Kind != TWClientRequestKind::CheckIndexes) CheckIndexesTime.Expire(static_cast<int64_t>(FTick()));
  THttpBodyRef body;
  switch (request.Kind) {
    case TWClientRequestKind::Refused:
      // Refusals write the work log: a file, so never on an event loop.
      if (!mayBlock) return PassToWorker(Ctxt, {std::move(request), {}, 0});
      return Refuse(Ctxt, request.nCode, request.LogLine);
    case TWClientRequestKind::CheckIndexes:
      return AnswerCheckIndexes(Ctxt, request.Token);
    case TWClientRequestKind::NoImageField:
      break;
    case TWClientRequestKind::Header:
    case TWClientRequestKind::Image: {
      if (!FGameLib) break;
      // A body kept from an earlier request of the same catalogue state, or read from the library.
      const uint64_t generation = FGameLib->Generation();  // before the lookup: a later change makes this entry stale
      std::string cacheKey = LibraryCacheKey(request);
      if ((body = FBodies.Find(cacheKey, generation))) break;
      if (mayBlock) {
        body = ReadLibraryBody(request, cacheKey, generation);
      } else if (FGameLib->GetLib(request.Key)) {
        // An image the page cache holds is read here; only a read that would wait goes to a worker.
        if (!(body = ReadImageNoWait(request, cacheKey, generation)))
          return PassToWorker(Ctxt, {std::move(request), std::move(cacheKey), generation});
      } else {
        static const THttpBodyRef kEmpty = std::make_shared<THttpBody>(std::string());
        body = kEmpty;  // no such library: nothing to read
      }
      break;
    }
    case TWClientRequestKind::Map:
    case TWClientRequestKind::Wav:
      if (FGameLib) body = StoredFileBody(request);
      break;
  }
  return Answered(Ctxt, request, std::move(body));
}

// Counts an answered request and hands its body to the front end.
uint32_t TNuvoHttpServer::Answered(THttpServerRequest& Ctxt, const TWClientRequest& request, THttpBodyRef body) {
  const size_t size = body ? body->Plain().size() : 0;
  g_nDataSec += size;
  g_nDataSend += size;
  ++g_nDataRead;  // a request without an image field is counted too
  FMetrics->CountRequest(request.Kind, request.Kind == TWClientRequestKind::NoImageField ? TRequestOutcome::NoImageField
                                       : size == 0 ? TRequestOutcome::Empty : TRequestOutcome::Answered);
  if (request.Kind == TWClientRequestKind::NoImageField) return 400;
  Ctxt.OutBody = std::move(body);
  Ctxt.OutContentType = kContentType;
  return 200;
}
