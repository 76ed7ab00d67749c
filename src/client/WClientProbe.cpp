/*
 * Checks a running resource server from the client's side: it builds the tokened request targets,
 * fetches them over one kept-alive HTTP/1.1 connection and verifies each answer's payload (image
 * records and their CRC-32, library header blocks and their indexes, zlib-streamed map and wav
 * files, the index table). ReadDeployment turns a server folder's settings and resource lists into
 * the code page 936 catalogue keys the server would serve them under. CheckDeployment then fetches
 * the index table, then each library's header before its sampled images, and each map or wav file,
 * and reports one verdict line per item through its callback. TWClientConnection keeps its stream
 * between Gets and, when a reused stream fails, asks once more on a new one.
 */
#include "client/WClientProbe.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include "catalogue/uGameLib.h"
#include "formats/CnCRC32.h"
#include "formats/Jpk.h"
#include "formats/MD5.h"
#include "formats/WIL.h"
#include "formats/Wzl.h"
#include "formats/ZStream.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "service/RequestToken.h"
#include "settings/TarnShare.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// ---- Request targets ----

std::string WClientToken(const std::string& sWClientPass, const std::string& plain) {
  // The cipher key is the MD5 of the password as MD5String gives it, not the password itself.
  return SimpleEnStringMsg(plain, MD5String(sWClientPass));
}

std::string WClientTarget(const std::string& sWClientPass, int nType, const std::string& sDir,
                          const std::string& sLib, const std::string& sImage) {
  // The plain text is "dir|lib", or "dir|lib|image" when an image is named; for example dir
  // "data", lib "hum.wil", image "Header" gives "data|hum.wil|Header".
  std::string plain = sDir + "|" + sLib;
  if (!sImage.empty()) plain += "|" + sImage;
  return "/wclientdat/" + WClientToken(sWClientPass, plain) + "/" + std::to_string(nType) + ".html";
}

bool SplitCatalogueKey(const std::string& key, std::string& sDir, std::string& sLib) {
  // The key must begin with "\" and hold a later "\" with text after it. "\data\hum.wil" gives
  // last 5, sDir "data" and sLib "hum.wil"; "\data\sub\x.wil" gives sDir "data\sub". "\hum.wil"
  // (last 0), "\data\" and "" give false, and then sDir and sLib are left as they were.
  const size_t last = key.rfind('\\');
  if (key.empty() || key[0] != '\\' || last == std::string::npos || last == 0 || last + 1 == key.size()) return false;
  sDir = key.substr(1, last - 1);
  sLib = key.substr(last + 1);
  return true;
}

// ---- Fetching ----

namespace {

// Each connect, write or read gets 30 s; when the stream's expiry passes, the step ends with a
// timeout error.
constexpr std::chrono::seconds kIoTimeout{30};

}  // namespace

struct TWClientConnection::TImpl {
  // Io runs only inside Step, on the calling thread; an empty Stream means no open connection, and
  // Buffer keeps bytes read past one response for the next read on the same stream.
  net::io_context Io;
  std::optional<beast::tcp_stream> Stream;
  beast::flat_buffer Buffer;
  std::string Host;
  std::string Port;

  // Runs one asynchronous step to its end under the timeout.
  template <typename Start>
  beast::error_code Step(Start start) {
    beast::error_code result;
    // The expiry is set anew for every step, so the 30 s count per step and not per request.
    Stream->expires_after(kIoTimeout);
    // The handler records only the error; any byte count passed after it is ignored.
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // run() has returned after the previous step, so the context must be restarted before it will
    // run again; run() then returns once the started operation has completed, which makes each
    // step blocking for the caller.
    Io.restart();
    Io.run();
    return result;
  }

  beast::error_code Connect() {
    beast::error_code ec;
    tcp::resolver resolver(Io);
    // Resolving is synchronous and is not under the step timeout; on failure the stream stays
    // empty.
    auto endpoints = resolver.resolve(Host, Port, ec);
    if (ec) return ec;
    Stream.emplace(Io);
    Buffer.clear();
    ec = Step([&](auto done) { Stream->async_connect(endpoints, done); });
    // Dropping the stream after a failed connect makes the next Get connect again.
    if (ec) Stream.reset();
    return ec;
  }
};

TWClientConnection::TWClientConnection(const std::string& url) : FImpl(std::make_unique<TImpl>()) {
  std::string rest = url;
  if (const size_t scheme = rest.find("://"); scheme != std::string::npos) {
    if (rest.substr(0, scheme) != "http") throw std::invalid_argument("not an http address: " + url);
    rest = rest.substr(scheme + 3);
  }
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  FPrefix = slash == std::string::npos ? "/" : rest.substr(slash);
  if (FPrefix == "/") FPrefix = "/wclientdat/";
  if (FPrefix.back() != '/') FPrefix += '/';
  // An IPv6 host stands in brackets, around colons of its own.
  const size_t hostEnd = authority.rfind(']') == std::string::npos ? 0 : authority.rfind(']') + 1;
  const size_t colon = authority.find(':', hostEnd);
  FImpl->Host = authority.substr(0, colon);
  // With no colon after the host the port is 80.
  FImpl->Port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  // Where a bracket is involved, the host must be exactly one "[...]" ending at hostEnd; "[::1"
  // (no ']') and "a]b" are refused.
  if ((hostEnd != 0 || authority.rfind('[', 0) == 0) && (FImpl->Host.front() != '[' || hostEnd != FImpl->Host.size()))
    throw std::invalid_argument("not an http address: " + url);
  // Strips the brackets, so "[::1]" becomes "::1"; the Host header puts them back.
  if (hostEnd != 0) FImpl->Host = FImpl->Host.substr(1, hostEnd - 2);
  if (FImpl->Host.empty() || FImpl->Port.empty()) throw std::invalid_argument("not an http address: " + url);
  // At most five digits, so stoi neither throws nor overflows; "0" and "70000" still fail the
  // range test.
  const bool digits = FImpl->Port.size() <= 5 && FImpl->Port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(FImpl->Port) < 1 || std::stoi(FImpl->Port) > 65535)
    throw std::invalid_argument("port " + FImpl->Port + " is not in 1-65535: " + url);
}

TWClientConnection::~TWClientConnection() = default;

TWClientAnswer TWClientConnection::Get(const std::string& target, bool deflate) {
  TWClientAnswer answer;
  // At most two attempts; the second happens only after a connection kept from an earlier Get
  // failed at writing or reading.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reused = FImpl->Stream.has_value();
    beast::error_code ec;
    // A connect failure returns at once: a new connection is not tried twice.
    if (!reused) ec = FImpl->Connect();
    if (ec) {
      answer.Error = "cannot connect to " + FImpl->Host + ":" + FImpl->Port + ": " + ec.message();
      return answer;
    }
    http::request<http::empty_body> req(http::verb::get, target, 11);
    // A host holding a colon is an IPv6 literal and goes back in brackets in the Host header.
    req.set(http::field::host, FImpl->Host.find(':') == std::string::npos ? FImpl->Host : "[" + FImpl->Host + "]");
    if (deflate) req.set(http::field::accept_encoding, "deflate");
    req.keep_alive(true);
    http::response_parser<http::string_body> parser;
    // Bodies up to 2^30 bytes (1 GiB) are read; a longer one ends the read with an error.
    parser.body_limit(std::uint64_t{1} << 30);
    ec = FImpl->Step([&](auto done) { http::async_write(*FImpl->Stream, req, done); });
    if (!ec) ec = FImpl->Step([&](auto done) { http::async_read(*FImpl->Stream, FImpl->Buffer, parser, done); });
    if (ec) {
      FImpl->Stream.reset();
      // A failure on a fresh connection is not retried and is returned as the error.
      if (reused) continue;  // the server closed a kept connection: ask once more on a new one
      answer.Error = target + ": " + ec.message();
      return answer;
    }
    http::response<http::string_body> res = parser.release();
    // When the server will not keep the connection, it is dropped so that the next Get connects
    // anew.
    if (!res.keep_alive()) FImpl->Stream.reset();
    answer.Status = res.result_int();
    // WireBytes counts the body as received, before any inflate.
    answer.WireBytes = res.body().size();
    const std::string coding(res[http::field::content_encoding]);
    if (coding == "deflate") {
      answer.Deflated = true;
      // A body that does not inflate leaves Body empty and sets Error, while Status, WireBytes and
      // Deflated stay set.
      std::optional<std::string> body = ZlibInflate(res.body(), true);
      if (!body) answer.Error = target + ": the deflate-coded body does not decode";
      else answer.Body = std::move(*body);
    } else if (!coding.empty()) {
      // Any other content coding is not decoded and the body is not passed on.
      answer.Error = target + ": unknown content coding " + coding;
    } else {
      answer.Body = std::move(res.body());
    }
    return answer;
  }
  answer.Error = target + ": the connection closed twice";
  return answer;
}

std::string RefusalText(const TWClientAnswer& a) {
  // Causes of the codes the server writes as "Error Code: N" in a 404 body; a code not listed gets
  // only its number.
  static const std::map<int, std::string> kCauses = {
      {-1, "empty request target"},
      {-2, "wrong format: the path is not /wclientdat/TOKEN/TYPE.html"},
      {-3, "wrong type: the type code is not 1 to 5"},
      {-4, "bad token: it does not decode to a directory and a file (another password?)"},
      {-99, "too soon: this token had the index table less than 300 s ago"},
  };
  const std::string mark = "Error Code: ";
  const size_t at = a.Body.find(mark);
  if (a.Status == 404 && at != std::string::npos) {
    // atoi reads the number after the mark, so a body holding "Error Code: -3" gives "refused with
    // error code -3, wrong type: ..."; text with no number reads as code 0.
    const int code = std::atoi(a.Body.c_str() + at + mark.size());
    const auto cause = kCauses.find(code);
    return "refused with error code " + std::to_string(code) +
           (cause == kCauses.end() ? std::string() : ", " + cause->second);
  }
  if (a.Status == 400 && a.Body.empty()) return "bad request (400): an image request needs an image";
  if (a.Status == 500) return "the server failed while answering (500): can it write its work log?";
  return "status " + std::to_string(a.Status);
}

// ---- Checks of answers ----

namespace {

std::string Hex32(uint32_t v) {
  char text[16];
  // Eight uppercase hex digits, zero-padded: 0x1A gives "0000001A".
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t c) { return c == 0; });
}

}  // namespace

// Returns an empty string when the answer is sound and the reason otherwise; out is filled only on
// success. The body is the 64-byte TWImage record, then nSize bytes.
std::string CheckImagePayload(const std::string& body, int32_t nIndex, int32_t nType, TImageSummary* out) {
  if (body.empty()) return "empty answer (nothing loaded under this key or index)";
  if (body.size() < sizeof(TWImage)) return std::to_string(body.size()) + " bytes, shorter than the 64-byte record";
  TWImage rec;
  std::memcpy(&rec, body.data(), sizeof rec);
  uint32_t crc;
  // The checksum is the first four bytes at the WilInfo field of the record.
  std::memcpy(&crc, body.data() + offsetof(TWImage, WilInfo), sizeof crc);
  // nType 0 skips the kind match, for callers that do not know the library's kind.
  if (nType != 0 && rec.nType != nType) {
    return "record of library kind " + std::to_string(rec.nType) + " in a library of kind " + std::to_string(nType);
  }
  if (rec.nType != 1 && rec.nType != 3 && rec.nType != 4) return "record of unknown library kind " + std::to_string(rec.nType);
  if (rec.nSize < 0) return "record with a negative size " + std::to_string(rec.nSize);
  TImageSummary s;
  s.nType = rec.nType;
  s.nSize = rec.nSize;
  s.Crc = crc;
  // Width and height come from WzlInfo for kind 1 and from JpkInfo for kinds 3 and 4.
  s.nWidth = rec.nType == 1 ? rec.WzlInfo.nWidth : rec.JpkInfo.nWidth;
  s.nHeight = rec.nType == 1 ? rec.WzlInfo.nHeight : rec.JpkInfo.nHeight;
  const size_t bytes = body.size() - sizeof rec;
  if (rec.nSize == 0) {
    if (bytes != 0) return std::to_string(bytes) + " bytes after a record that carries none";
    // With no bytes, the checksum must be 0 or the CRC-32 of empty input.
    if (crc != 0 && crc != CRC32Calc(0, "", 0)) return "checksum " + Hex32(crc) + " for no bytes";
    const bool stored = !AllZero(&rec.WzlInfo, sizeof rec.WzlInfo) || !AllZero(&rec.JpkInfo, sizeof rec.JpkInfo);
    // A bodiless record with a checksum reads "full", one with any info bytes set reads "empty",
    // and one that is all zeros reads "absent".
    s.Form = crc != 0 ? "full" : stored ? "empty" : "absent";
  } else {
    if (bytes != static_cast<size_t>(rec.nSize)) {
      return "record says " + std::to_string(rec.nSize) + " bytes, the answer carries " + std::to_string(bytes);
    }
    // The record's index is compared only when it carries bytes.
    if (rec.nIndex != nIndex) return "record of image " + std::to_string(rec.nIndex) + " answers image " + std::to_string(nIndex);
    // The CRC-32 covers only the bytes after the record, seeded with 0.
    const uint32_t actual = CRC32Calc(0, body.data() + sizeof rec, static_cast<uint32_t>(bytes));
    if (actual != crc) return "CRC-32 of the bytes is " + Hex32(actual) + ", the record says " + Hex32(crc);
    s.Form = "full";
  }
  if (out) *out = s;
  return {};
}

// Returns an empty string when sound; the body is the TWMUpdateHeader, then a kind-specific
// header, then the library's index. out is filled only on success.
std::string CheckHeaderPayload(const std::string& body, THeaderSummary* out) {
  if (body.empty()) return "empty answer (library not loaded)";
  if (body.size() < sizeof(TWMUpdateHeader)) return std::to_string(body.size()) + " bytes: no header block";
  TWMUpdateHeader head;
  std::memcpy(&head, body.data(), sizeof head);
  if (head.nVer != WClientVer) return "version " + std::to_string(head.nVer) + ", clients expect " + std::to_string(WClientVer);
  THeaderSummary s;
  s.nType = head.nType;
  s.nVer = head.nVer;
  const char* p = body.data() + sizeof head;
  const size_t left = body.size() - sizeof head;
  if (head.nType == 1) {
    if (left < sizeof(TWzlHeader) + sizeof(TWzlIndexHeader)) return "WZL header block of " + std::to_string(body.size()) + " bytes is too short";
    TWzlHeader wzl;
    std::memcpy(&wzl, p, sizeof wzl);
    // After TWzlHeader and TWzlIndexHeader, the rest is the WZX index of 4-byte positions.
    const size_t index = left - sizeof wzl - sizeof(TWzlIndexHeader);
    if (index % 4 != 0) return "WZX index of " + std::to_string(index) + " bytes is no whole number of positions";
    const int64_t held = static_cast<int64_t>(index / 4);
    // The count in the header is clipped to the positions held, and a negative count takes all of
    // them; a 40-byte index holds 10, so a header saying 12 gives 10 images.
    s.ImageCount = static_cast<int32_t>(wzl.ImageCount < 0 ? held : std::min<int64_t>(wzl.ImageCount, held));
    s.IndexBytes = index;
    s.Positions.resize(static_cast<size_t>(s.ImageCount));
    std::memcpy(s.Positions.data(), p + sizeof wzl + sizeof(TWzlIndexHeader), s.Positions.size() * 4);
  } else if (head.nType == 3 || head.nType == 4) {
    if (left < sizeof(TJpkHeader)) return "JPK header block of " + std::to_string(body.size()) + " bytes is too short";
    TJpkHeader jpk;
    std::memcpy(&jpk, p, sizeof jpk);
    // The title length is clipped to the field, so a bad TitleLen cannot read past it.
    const std::string_view title(jpk.Title, std::min<size_t>(jpk.TitleLen, sizeof jpk.Title));
    // A title without ANSTR means the header block was sent still enciphered.
    if (title.find(ANSTR) == std::string_view::npos) return "JPK header is not deciphered (title \"" + std::string(title) + "\")";
    const std::string_view index(p + sizeof jpk, left - sizeof jpk);
    // Kind 4 entries are TIndexHash records, with the position in their first 4 bytes; kind 3
    // entries are bare 4-byte positions.
    const size_t entry = head.nType == 4 ? sizeof(TIndexHash) : 4;
    if (index.size() % entry != 0) return "JPK index of " + std::to_string(index.size()) + " bytes is no whole number of entries";
    s.ImageCount = static_cast<int32_t>(std::min<uint64_t>(jpk.ImageCount, index.size() / entry));
    s.IndexBytes = index.size();
    s.Positions.resize(static_cast<size_t>(s.ImageCount));
    for (size_t i = 0; i < s.Positions.size(); ++i) std::memcpy(&s.Positions[i], index.data() + i * entry, 4);
    // The MD5 covers the whole index, spare bytes included; CheckLibrary compares it with the
    // library's row in the index table.
    s.IndexHash = MD5Print(MD5String(index));
  } else {
    return "header of unknown library kind " + std::to_string(head.nType);
  }
  if (out) *out = s;
  return {};
}

bool IndexStoresImage(const THeaderSummary& header, int32_t nIndex) {
  // Positions below the readers' thresholds (16 WZL, 20 JPK) stand for absent images.
  const int32_t threshold = header.nType == 1 ? 16 : 20;
  return nIndex >= 0 && static_cast<size_t>(nIndex) < header.Positions.size() && header.Positions[nIndex] >= threshold;
}

// A map or wav answer is the stored zlib stream of the whole file; on success, inflated receives
// the file.
std::string CheckStreamPayload(const std::string& body, std::string* inflated) {
  if (body.empty()) return "empty answer (file not loaded)";
  std::optional<std::string> file = ZlibInflate(body);
  if (!file) return "answer of " + std::to_string(body.size()) + " bytes is not a zlib stream";
  if (inflated) *inflated = std::move(*file);
  return {};
}

// The index table inflates to lines "key|hash" CR LF. Each hash must be 32 lowercase hex digits
// after the last '|', and the key before it must not be empty; empty text gives zero rows and no
// error. rows is filled only on success.
std::string CheckIndexTable(const std::string& body, std::vector<std::pair<std::string, std::string>>* rows) {
  std::optional<std::string> text = ZlibInflate(body);
  if (!text) return "answer of " + std::to_string(body.size()) + " bytes is not a zlib stream";
  std::vector<std::pair<std::string, std::string>> found;
  size_t at = 0;
  while (at < text->size()) {
    const size_t end = text->find("\r\n", at);
    if (end == std::string::npos) return "last line has no CR LF";
    const std::string line = text->substr(at, end - at);
    at = end + 2;
    const size_t bar = line.rfind('|');
    const std::string hash = bar == std::string::npos ? std::string() : line.substr(bar + 1);
    if (bar == std::string::npos || bar == 0 || hash.size() != 32 ||
        hash.find_first_not_of("0123456789abcdef") != std::string::npos) {
      // The line is converted from code page 936 so that the reason reads as UTF-8.
      return "malformed line \"" + Utf8FromAnsi(line) + "\"";
    }
    found.emplace_back(line.substr(0, bar), hash);
  }
  if (rows) *rows = std::move(found);
  return {};
}

// ---- Whole deployments ----

TDeployment ReadDeployment(const std::string& folder) {
  CheckDirectoryReadable(folder);
  const auto file = [&folder](const std::string& name) { return folder + "/" + name; };
  const TSetupValues setup = ReadConfigFile(file(g_sConfigFile));
  std::string searchDir = setup.SearchDir;
  while (!searchDir.empty() && (searchDir.back() == '\\' || searchDir.back() == '/')) searchDir.pop_back();
  TNameValueList jpkList;  // a name listed twice keeps its first place, as the server's list does
  for (const TNameValue& p : ReadJpkListFile(file(g_sFileJpk))) jpkList.SetValue(p.Name, p.Value);

  TDeployment d;
  d.Folder = folder;
  // HasSettings is tested apart from reading the file, so that CheckDeployment can report a folder
  // without a config file.
  d.HasSettings = FileExists(file(g_sConfigFile));
  d.WClientPass = setup.WClientPass;
  d.Port = setup.Port;
  auto add = [&](const std::string& path, int nType, bool jpk) {
    // Empty list lines give no resource.
    if (path.empty()) return;
    // The key text is converted from UTF-8 to code page 936, the form that requests and index rows
    // use.
    d.Resources.push_back({AnsiFromUtf8(CatalogueKeyText(path, searchDir)), path, nType, jpk});
  };
  for (const TNameValue& p : jpkList.Items()) add(p.Name, kTypeImage, true);
  for (const std::string& p : ReadLibListFile(file(g_sFileWzl))) add(p, kTypeImage, false);
  for (const std::string& p : ReadLibListFile(file(g_sFileMap))) add(p, kTypeMap, false);
  for (const std::string& p : ReadLibListFile(file(g_sFileWav))) add(p, kTypeWav, false);
  return d;
}

// count below 0, or not below imageCount, gives every index; count 1 gives {0}; otherwise indices
// are spread evenly, first and last included. imageCount 10 and count 4 give i*9/3, so 0, 3, 6 and
// 9.
std::vector<int32_t> SampleIndices(int32_t imageCount, int count) {
  std::vector<int32_t> out;
  if (imageCount <= 0 || count == 0) return out;
  if (count < 0 || count >= imageCount) {
    for (int32_t i = 0; i < imageCount; ++i) out.push_back(i);
    return out;
  }
  if (count == 1) return {0};
  for (int i = 0; i < count; ++i) {
    const auto idx = static_cast<int32_t>(int64_t{i} * (imageCount - 1) / (count - 1));
    if (out.empty() || out.back() != idx) out.push_back(idx);
  }
  return out;
}

namespace {

// Builds the same plain text as WClientTarget but under the connection's prefix; callers only pass
// keys that SplitCatalogueKey accepts.
std::string Target(const TWClientConnection& conn, const TDeployment& d, const TWClientResource& r, const std::string& image) {
  std::string dir, lib;
  SplitCatalogueKey(r.Key, dir, lib);
  std::string plain = dir + "|" + lib;
  if (!image.empty()) plain += "|" + image;
  return conn.Prefix() + WClientToken(d.WClientPass, plain) + "/" + std::to_string(r.nType) + ".html";
}

// A transport error is reported first; otherwise any status other than 200 is explained by
// RefusalText.
std::string Answered(const TWClientAnswer& a) {
  if (!a.Error.empty()) return a.Error;
  if (a.Status != 200) return RefusalText(a);
  return {};
}

// Any kind other than 1 and 3 reads as "JPK v2"; CheckHeaderPayload has already refused kinds
// other than 1, 3 and 4.
std::string KindText(int32_t nType) { return nType == 1 ? "WZL" : nType == 3 ? "JPK" : "JPK v2"; }

// Verdict text of a library, or the reason it fails.
std::string CheckLibrary(TWClientConnection& conn, const TDeployment& d, const TWClientResource& r,
                         const std::map<std::string, std::string>* indexRows, int samples, bool& ok) {
  // ok turns true only once the header and every sampled image have passed.
  ok = false;
  const TWClientAnswer header = conn.Get(Target(conn, d, r, "Header"));
  if (std::string why = Answered(header); !why.empty()) return "header: " + why;
  THeaderSummary h;
  if (std::string why = CheckHeaderPayload(header.Body, &h); !why.empty()) return "header: " + why;
  // Only libraries from the JPK list whose header is not WZL are compared with the index table,
  // and only when the table itself was sound (indexRows not null).
  if (r.Jpk && h.nType != 1 && indexRows) {
    auto row = indexRows->find(r.Key);
    if (row == indexRows->end()) return "missing from the index table";
    if (row->second != h.IndexHash) return "index table lists " + row->second + ", the header's index hashes to " + h.IndexHash;
  }
  std::map<std::string, int> forms;
  const std::vector<int32_t> indices = SampleIndices(h.ImageCount, samples);
  for (int32_t i : indices) {
    const TWClientAnswer image = conn.Get(Target(conn, d, r, std::to_string(i)));
    if (std::string why = Answered(image); !why.empty()) return "image " + std::to_string(i) + ": " + why;
    TImageSummary s;
    if (std::string why = CheckImagePayload(image.Body, i, h.nType, &s); !why.empty()) return "image " + std::to_string(i) + ": " + why;
    // An image answered "absent" although the index places it at a valid position is a failure;
    // "empty" and "full" answers are only counted.
    if (s.Form == "absent" && IndexStoresImage(h, i)) {
      return "image " + std::to_string(i) + ": answered absent, but the index places it at byte " +
             std::to_string(h.Positions[i]) + " (is the library file shorter than its index?)";
    }
    ++forms[s.Form];
  }
  ok = true;
  std::string text = KindText(h.nType) + " library, " + std::to_string(h.ImageCount) + " images, header " +
                     std::to_string(header.Body.size()) + " bytes; " + std::to_string(indices.size()) + " images checked (";
  bool first = true;
  // The forms come in alphabetical order from the map, such as "(2 absent, 5 full)".
  for (const auto& [form, n] : forms) {
    text += (first ? "" : ", ") + std::to_string(n) + " " + form;
    first = false;
  }
  return text + ")";
}

std::string CheckFile(TWClientConnection& conn, const TDeployment& d, const TWClientResource& r, bool& ok) {
  // The inflated answer is compared with the listed file on disk; a file that cannot be read here
  // still leaves the check passed.
  ok = false;
  const TWClientAnswer a = conn.Get(Target(conn, d, r, ""));
  if (std::string why = Answered(a); !why.empty()) return why;
  std::string file;
  if (std::string why = CheckStreamPayload(a.Body, &file); !why.empty()) return why;
  std::string text = std::to_string(file.size()) + " bytes as a zlib stream of " + std::to_string(a.Body.size());
  try {
    if (ReadFileBytes(r.Path) != file) return text + ", different from the file on disk";
    text += ", same as the file on disk";
  } catch (const EInOutError&) {
    text += " (file on disk not readable here)";
  }
  ok = true;
  return text;
}

}  // namespace

// Lists the targets a check would request without judging any answer; each library's header is
// fetched to learn how many images to sample, and a header that fails leaves only its own target.
// Keys that do not split are skipped.
std::vector<std::string> DeploymentTargets(TWClientConnection& conn, const TDeployment& deployment, int samples) {
  std::vector<std::string> targets;
  for (const TWClientResource& r : deployment.Resources) {
    std::string dir, lib;
    if (!SplitCatalogueKey(r.Key, dir, lib)) continue;
    if (r.nType != kTypeImage) {
      targets.push_back(Target(conn, deployment, r, ""));
      continue;
    }
    const std::string header = Target(conn, deployment, r, "Header");
    targets.push_back(header);
    THeaderSummary h;
    const TWClientAnswer a = conn.Get(header);
    if (!Answered(a).empty() || !CheckHeaderPayload(a.Body, &h).empty()) continue;
    for (int32_t i : SampleIndices(h.ImageCount, samples)) targets.push_back(Target(conn, deployment, r, std::to_string(i)));
  }
  return targets;
}

int CheckDeployment(TWClientConnection& conn, const TDeployment& deployment, int samples,
                    const std::function<void(const std::string&)>& out) {
  // items counts every verdict, the settings and index table lines included, and failures counts
  // those that failed.
  int failures = 0, items = 0;
  auto verdict = [&](bool ok, const std::string& name, const std::string& text) {
    out((ok ? "OK   " : "FAIL ") + name + ": " + text);
    ++items;
    if (!ok) ++failures;
  };

  // A token of its own, so that no client's throttle and no earlier check is in the way.
  std::random_device rd;
  // Two random_device values are joined into the token's text; it is used only for the index table
  // request.
  const std::string token = "nuvoclient-check-" + std::to_string(rd()) + std::to_string(rd());
  if (!deployment.HasSettings) {
    verdict(false, "settings", "no Config.ini in " + deployment.Folder + ": a server there serves the defaults");
  }
  const TWClientAnswer table = conn.Get(conn.Prefix() + token + "/check-indexes");
  // A transport failure on the first request ends the check at once, without the summary line.
  if (!table.Error.empty()) {
    verdict(false, "server", table.Error);
    return failures;
  }
  std::vector<std::pair<std::string, std::string>> rows;
  std::string why = Answered(table);
  // A refused or malformed table is a failure, but the resources are still checked, with no
  // comparison against the table.
  if (why.empty()) why = CheckIndexTable(table.Body, &rows);
  verdict(why.empty(), "index table", why.empty() ? std::to_string(rows.size()) + " JPK libraries listed" : why);
  const std::map<std::string, std::string> indexRows(rows.begin(), rows.end());

  for (const TWClientResource& r : deployment.Resources) {
    const std::string name = Utf8FromAnsi(r.Key);
    std::string dir, lib;
    bool ok = false;
    std::string text;
    // The tests run in this order: a key that can be named in a request, a file on disk, then by
    // kind.
    if (!SplitCatalogueKey(r.Key, dir, lib)) {
      text = "no directory below the client directory, so no request can name it (" + r.Path + ")";
    } else if (!FileExists(r.Path)) {
      text = "listed file does not exist: " + r.Path;
    } else if (r.nType == kTypeImage) {
      text = CheckLibrary(conn, deployment, r, why.empty() ? &indexRows : nullptr, samples, ok);
    } else {
      text = CheckFile(conn, deployment, r, ok);
    }
    verdict(ok, name, text);
  }
  out(std::to_string(items) + " checked, " + std::to_string(failures) + " failed");
  return failures;
}
