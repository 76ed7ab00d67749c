// Writes the seed corpora of the fuzz targets from real layouts: libraries of every form the
// fixture writer makes and the demo installation's libraries (cut to a few entries), the demo's
// request lines and tokens, settings and list files in every encoding and line-end style.
//   fuzz_seeds DIR     writes DIR/<target>/<seed>; run from the source tree as
//                      build-fuzz/fuzz_seeds fuzz/corpus
// The same bytes on every run. Existing files of the same names are replaced; others are kept.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "formats/Jpk.h"
#include "formats/MD5.h"
#include "formats/Wzl.h"
#include "formats/uEncodeJpk.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "service/RequestToken.h"
#include "settings/TarnShare.h"
#include "support/DemoData.h"
#include "support/LibraryWriter.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Seeds stay small: every mutation and every run copies them.
constexpr size_t kMaxSeed = 4 * 1024;

fs::path g_root;

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(g_root / target);
  fuzz::WriteBytes((g_root / target / name).string(), bytes);
}

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

void PutU32(std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

// ---- Libraries ----

// Every entry form of a library: packed, unpacked at both depths, absent below and at the
// threshold, beyond the file, empty, without data, and stored lengths the file cannot hold.
TLibDesc EveryForm(bool jpk) {
  const int32_t threshold = jpk ? 20 : 16;
  TLibDesc desc;
  desc.Images.push_back(PackedImage(4, 4, 24, 1));
  desc.Images.push_back(UnpackedImage(3, 2, 5, 2));
  desc.Images.push_back(UnpackedImage(5, 3, 8, 3));
  desc.Images.push_back(ImageAt(0));
  desc.Images.push_back(ImageAt(threshold - 1));
  desc.Images.push_back(ImageAt(1 << 20));
  desc.Images.push_back(ImageAt(-5));
  desc.Images.push_back(PackedImage(3, 0, 8, 4));  // empty: no height
  desc.Images.push_back(PackedImage(0, 3, 8, 5));  // empty: no width
  desc.Images.push_back(PackedImage(2, 2, 0, 6));  // no data
  desc.Images.push_back(PackedImage(2, 2, 6, 7));
  desc.Images.back().StoredLength = 600;           // longer than the file
  desc.Images.push_back(PackedImage(2, 2, 6, 8));
  desc.Images.back().StoredLength = -1;
  desc.Images.push_back(PackedImage(2, 2, 6, 9));
  desc.Images.back().Filler = 0xA5;
  return desc;
}

TLibDesc Small(bool jpk) {
  TLibDesc desc;
  desc.Images.push_back(PackedImage(4, 4, 16, 1));
  desc.Images.push_back(ImageAt(0));
  desc.Images.push_back(jpk ? PackedImage(2, 3, 12, 2) : UnpackedImage(2, 3, 8, 2));
  return desc;
}

std::string PlainJpk(const TLibDesc& desc, TJpkVersion version) { return JpkLibraryBytes(desc, version, "").Bytes; }

// The first `keep` entries of a JPK file in plain: the entries up to the next one's position,
// then their index, the header counting only those.
std::string CutJpk(const std::string& plain, uint32_t keep) {
  const bool v2 = std::string_view(plain.data() + 1, 40).find(ANSTRv2) != std::string_view::npos;
  const uint32_t entry = v2 ? 20 : 4;
  const uint32_t count = U32(plain, 48), indexAt = U32(plain, 52);
  keep = std::min(keep, count);
  uint32_t end = indexAt;
  for (uint32_t i = keep; i < count; ++i) {
    const uint32_t pos = U32(plain, indexAt + i * entry);
    if (pos >= 20 && pos < end) {
      end = pos;
      break;
    }
  }
  std::string out = plain.substr(0, end) + plain.substr(indexAt, keep * entry);
  PutU32(out, 48, keep);
  PutU32(out, 52, end);
  return out;
}

// The first `keep` entries of a WZL library: the data file up to the next entry, the index head
// counting only those.
std::pair<std::string, std::string> CutWzl(const std::string& wzl, const std::string& wzx, uint32_t keep) {
  const uint32_t count = U32(wzl, 44);
  keep = std::min(keep, count);
  uint32_t end = static_cast<uint32_t>(wzl.size());
  for (uint32_t i = keep; i < count; ++i) {
    const uint32_t pos = U32(wzx, sizeof(TWzlIndexHeader) + 4 * i);
    if (pos >= 16 && pos < end) {
      end = pos;
      break;
    }
  }
  std::string data = wzl.substr(0, end), index = wzx.substr(0, sizeof(TWzlIndexHeader) + 4 * keep);
  PutU32(data, 44, keep);
  PutU32(index, 44, keep);
  return {data, index};
}

void LibrarySeeds() {
  const TWzlFiles forms = WzlLibraryBytes(EveryForm(false));
  Seed("library_fuzz", "wzl", fuzz::WzlInput(0, forms.Wzl, forms.Wzx));
  Seed("library_fuzz", "wzl-slots", fuzz::WzlInput(fuzz::kLibSlots, forms.Wzl, forms.Wzx));
  Seed("library_fuzz", "wzl-no-index", fuzz::WzlInput(0, forms.Wzl, ""));
  TLibDesc many = Small(false);
  many.ImageCount = 1000;
  const TWzlFiles high = WzlLibraryBytes(many);
  Seed("library_fuzz", "wzl-count-beyond-index", fuzz::WzlInput(0, high.Wzl, high.Wzx));

  for (TJpkVersion v : {TJpkVersion::V1, TJpkVersion::V2}) {
    const std::string tag = v == TJpkVersion::V1 ? "jpk-v1" : "jpk-v2";
    const std::string plain = PlainJpk(EveryForm(true), v);
    Seed("library_fuzz", tag, fuzz::JpkInput(0, plain));
    Seed("library_fuzz", tag + "-slots", fuzz::JpkInput(fuzz::kLibSlots, plain));
    TLibDesc titled = Small(true);
    titled.Title = std::string("Tarn ") + std::string(v == TJpkVersion::V1 ? ANSTR : ANSTRv2) + " made by hand";
    Seed("library_fuzz", tag + "-title-inside", fuzz::JpkInput(0, PlainJpk(titled, v)));
    TLibDesc count = Small(true);
    count.ImageCount = 0x7FFFFFFF;
    Seed("library_fuzz", tag + "-count-beyond-file", fuzz::JpkInput(0, PlainJpk(count, v)));
  }
  Seed("library_fuzz", "jpk-wrong-password", fuzz::JpkInput(fuzz::kLibWrongPassword, PlainJpk(Small(true), TJpkVersion::V1)));
  TLibDesc none;
  Seed("library_fuzz", "jpk-empty", fuzz::JpkInput(0, PlainJpk(none, TJpkVersion::V2)));
}

// JPK files as stored, with the password that opens them (or not).
void JpkHeaderSeeds() {
  const std::string target = "jpk_header_fuzz";
  for (TJpkVersion v : {TJpkVersion::V1, TJpkVersion::V2}) {
    const std::string tag = v == TJpkVersion::V1 ? "v1" : "v2";
    Seed(target, tag + "-forms", fuzz::JpkHeaderInput("items2024", JpkLibraryBytes(EveryForm(true), v, "items2024").Bytes));
    Seed(target, tag + "-wrong-password", fuzz::JpkHeaderInput("magic#8", JpkLibraryBytes(Small(true), v, "magic#7").Bytes));
    Seed(target, tag + "-chinese-password", fuzz::JpkHeaderInput("密码九", JpkLibraryBytes(Small(true), v, "密码九").Bytes));
  }
  Seed(target, "no-password", fuzz::JpkHeaderInput("", PlainJpk(Small(true), TJpkVersion::V1)));
  Seed(target, "short-file", fuzz::JpkHeaderInput("fx_v1pass", JpkLibraryBytes(Small(true), TJpkVersion::V2, "fx_v1pass").Bytes.substr(0, 50)));
  TLibDesc longTitle = Small(true);
  longTitle.Title = std::string(30, '-') + std::string(ANSTRv2);  // the word crosses the 40th character
  longTitle.TitleLen = 40;
  Seed(target, "title-cut", fuzz::JpkHeaderInput("abc", JpkLibraryBytes(longTitle, TJpkVersion::V2, "abc").Bytes));
}

void DemoLibrarySeeds(const TDemoData& demo) {
  for (const TDemoLibrary& lib : demo.Libraries) {
    const std::string name = "demo-" + fs::path(lib.Path).filename().string();
    if (lib.Mode == TImageMode::Tarn2Wzl) {
      const std::string wzl = ReadFileBytes(lib.Path), wzx = ReadFileBytes(fs::path(lib.Path).replace_extension(".wzx").string());
      for (uint32_t keep = 4; keep > 0; --keep) {
        const auto [data, index] = CutWzl(wzl, wzx, keep);
        if (data.size() + index.size() > kMaxSeed && keep > 1) continue;
        Seed("library_fuzz", name, fuzz::WzlInput(0, data, index));
        break;
      }
      continue;
    }
    const std::string stored = ReadFileBytes(lib.Path);
    const std::string header = *DecodeDcpBuf(AnsiFromUtf8(lib.PassWord), stored.data(), 80);
    const std::string plain = header + stored.substr(80);
    for (uint32_t keep = 4; keep > 0; --keep) {
      const std::string cut = CutJpk(plain, keep);
      if (cut.size() > kMaxSeed && keep > 1) continue;
      Seed("library_fuzz", name, fuzz::JpkInput(0, cut));
      Seed("jpk_header_fuzz", name, fuzz::JpkHeaderInput(lib.PassWord, EncipherJpkHeader(cut, lib.PassWord)));
      break;
    }
  }
}

// ---- Requests ----

std::string TokenOf(const std::string& plain) {
  return SimpleEnStringMsg(plain, MD5Input(g_sWClientPass.data(), static_cast<uint32_t>(g_sWClientPass.size())));
}

// Request targets a client sends for the demo: an image, a header, a map, a wav, the index table.
std::vector<std::pair<std::string, std::string>> DemoTargets(const TDemoData& demo) {
  const auto split = [](const std::string& key) {
    const size_t slash = key.find('\\', 1);
    return std::make_pair(key.substr(1, slash - 1), key.substr(slash + 1));
  };
  std::vector<std::pair<std::string, std::string>> targets;
  const auto add = [&](const std::string& name, const std::string& plain, const char* type) {
    targets.emplace_back(name, "/wclientdat/" + TokenOf(plain) + "/" + type);
  };
  const auto [dir, lib] = split(demo.Libraries.front().Key);
  add("image", dir + "|" + lib + "|12", "1.html");
  add("image-path", dir + "|" + lib + "|x\\7.bmp", "2.html");
  const auto [jdir, jlib] = split(demo.Libraries.back().Key);
  add("header", jdir + "|" + jlib + "|Header", "1.html");
  add("header-lower", jdir + "|" + jlib + "|header", "2.html");
  const std::string map = demo.Maps.front().Key.substr(1);
  add("map", map.substr(0, map.rfind('\\')) + "|" + map.substr(map.rfind('\\') + 1) + "|", "3.html");
  const auto [wdir, wav] = split(demo.Wavs.front().Key);
  add("wav", wdir + "|" + wav + "|", "5.html");
  add("no-file", dir + "||1", "1.html");
  add("wrong-type", dir + "|" + lib + "|1", "0x9.html");
  targets.emplace_back("indexes", "/WClientDat/" + TokenOf("any") + "/check-indexes");
  return targets;
}

void RequestSeeds(const TDemoData& demo) {
  for (const auto& [name, target] : DemoTargets(demo)) {
    Seed("dispatch_fuzz", "demo-" + name, target);
    const std::string get = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(demo.Port) +
                            "\r\nAccept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n\r\n";
    // The request path target takes the same input and answers from the demo in memory.
    for (const char* t : {"http_request_fuzz", "request_path_fuzz"}) Seed(t, "demo-" + name, std::string(1, '\x20') + get);
  }
  const std::string target = DemoTargets(demo).front().second;
  const auto request = [&](const std::string& head) { return std::string(1, '\x10') + head; };
  Seed("request_path_fuzz", "http10-keep-alive", request("GET " + target + " HTTP/1.0\r\nConnection: keep-alive\r\nAccept-Encoding: deflate\r\n\r\n"));
  Seed("http_request_fuzz", "http10-identity", request("GET " + target + " HTTP/1.0\r\nAccept-Encoding: identity, deflate;q=0\r\n\r\n"));
  Seed("http_request_fuzz", "absolute-form", request("GET http://127.0.0.1:8800" + target + "?x=1 HTTP/1.1\r\nHost: a\r\nAccept-Encoding: *\r\n\r\n"));
  Seed("http_request_fuzz", "post-length", request("POST " + target + " HTTP/1.1\r\nHost: a\r\nContent-Type: application/octet-stream\r\nContent-Length: 4\r\n\r\nabcd"));
  Seed("http_request_fuzz", "head-expect", request("HEAD " + target + " HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nAccept-Encoding: DEFLATE , br\r\n\r\n"));
  Seed("http_request_fuzz", "folded-header", request("GET / HTTP/1.1\r\nHost: a\r\nX-Long: a\r\n b\r\nContent-Length: 0\r\n\r\n"));
  // admin_request_fuzz: the console's calls, with the target's token and without.
  const std::string bearer = "Authorization: Bearer 0123456789abcdef0123456789abcdef\r\n";
  for (const char* call : {"GET /api/status", "GET /api/log?since=1", "GET /api/resources", "GET /api/traffic",
                           "POST /api/reload", "GET /api/stop"}) {
    const std::string name = std::string(call).substr(std::string(call).rfind('/') + 1);
    Seed("admin_request_fuzz", "token-" + name.substr(0, name.find('?')), request(std::string(call) + " HTTP/1.1\r\nHost: a\r\n" + bearer + "\r\n"));
  }
  Seed("admin_request_fuzz", "no-token", request("POST /api/start HTTP/1.1\r\nHost: a\r\n\r\n"));
  Seed("admin_request_fuzz", "two-tokens", request("POST /api/stop HTTP/1.1\r\n" + bearer + bearer + "\r\n"));
  // fields_fuzz: byte 0 % 4 delimiters follow it, then the text.
  Seed("fields_fuzz", "demo-path", std::string("\x01/") + target);
  Seed("fields_fuzz", "demo-token", std::string("\x00", 1) + target.substr(12, target.find('/', 12) - 12));
  Seed("fields_fuzz", "hex-port", std::string("\x00", 1) + "0X1f90");
}

// ---- Settings and list files ----

std::string Utf16Bytes(const std::string& utf8, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : Utf16FromUtf8(utf8)) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

std::string Lines(const std::vector<std::string>& lines, const std::string& end, bool finalBreak = true) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || finalBreak) out += end;
  }
  return out;
}

void SettingsSeeds(const TDemoData& demo) {
  const std::string target = "settings_fuzz";
  const auto read = [&](const char* name) {
    std::string text = ReadFileBytes(demo.Folder + "/" + name);
    // The seeds must not depend on where the demo was written.
    for (size_t at; (at = text.find(demo.Folder)) != std::string::npos;) text.replace(at, demo.Folder.size(), "/srv/nuvo");
    return text;
  };
  const std::vector<std::string> demoFiles = {read("Config.ini"), read("JpkList.txt"), read("WzlList.txt"),
                                              read("MapList.txt"), read("WavList.txt")};
  Seed(target, "demo", fuzz::JoinFiles(demoFiles));

  const std::vector<std::string> config = {"; operator settings", "[Setup]", " title = 测试微端 ", "Port=0x2260",
                                           "SearchDir=D:\\Game\\Client\\", "WClientDir=Res", "WClientPass=口令418",
                                           "", "[Other]", "Port=1"};
  const std::vector<std::string> jpk = {"; JPK libraries", "D:\\Game\\Data\\Items.jpk|items2024",
                                        "d:\\game\\data\\ITEMS.jpk\tnewpass", "|lonely", "name|", " ;not a comment|pw",
                                        "a | b |c", "\t\t\tD:\\x.jpk\t|\tpw", "名字|密码"};
  const std::vector<std::string> wzl = {"D:\\Game\\Data\\Hum.wzl", "", "D:\\Game\\Data\\Hum.wzl", "  spaced  "};
  const auto files = [&](const std::string& cfg, const std::string& j, const std::string& w) {
    return fuzz::JoinFiles({cfg, j, w, Lines({"D:\\Game\\Map\\0.map"}, "\r\n"), Lines({"D:\\Game\\Wav\\1.wav"}, "\n", false)});
  };
  Seed(target, "ansi-crlf", files(AnsiFromUtf8(Lines(config, "\r\n")), AnsiFromUtf8(Lines(jpk, "\r\n")), Lines(wzl, "\r\n")));
  Seed(target, "utf8-bom-lf", files("\xEF\xBB\xBF" + Lines(config, "\n"), "\xEF\xBB\xBF" + Lines(jpk, "\n", false), Lines(wzl, "\n")));
  Seed(target, "utf16le-cr", files(Utf16Bytes(Lines(config, "\r"), false), Utf16Bytes(Lines(jpk, "\r"), false), Utf16Bytes(Lines(wzl, "\r"), false)));
  Seed(target, "utf16be-mixed", files(Utf16Bytes(Lines(config, "\r\n", false), true), Utf16Bytes(Lines(jpk, "\n\r"), true), Lines(wzl, "\r\r\n")));
  Seed(target, "ports", fuzz::JoinFiles({Lines({"[SETUP]", "port = 70000", "[setup]", "Port=abc"}, "\r\n")}));
  Seed(target, "port-words", fuzz::JoinFiles({Lines({"[Setup]", "Port=0x", "Port=-1"}, "\n")}));
  Seed(target, "lists-only", fuzz::JoinFiles({"", Lines(jpk, "\r\n"), "", Lines(wzl, "\r"), ""}));
}

// ---- Hash table: operation bytes as hash_table_fuzz reads them ----

struct TOps {
  std::string Bytes;
  TOps& Op(uint8_t b) {
    Bytes.push_back(static_cast<char>(b));
    return *this;
  }
  TOps& Key(const std::string& k) {
    const std::string cut = k.substr(0, 15);
    return Op(static_cast<uint8_t>(cut.size())), Bytes += cut, *this;
  }
};

void HashTableSeeds() {
  const std::string target = "hash_table_fuzz";
  // List: add (0, key, object), look up (1, key), delete (2, index + 1), case (3, flag), clear (4).
  TOps list;
  list.Op(4);
  for (const char* k : {"d41d8cd98f00b204e9800998ecf8427e", "ABC", "abc", "AbC"}) list.Op(0).Key(k).Op(7);
  list.Op(1).Key("aBc").Op(2).Op(3).Op(1).Key("abc").Op(3).Op(1).Op(1).Key("ABC").Op(2).Op(0).Op(2).Op(9).Op(4).Op(1).Key("abc");
  Seed(target, "list-case", list.Bytes);
  // Hash (one bucket): add (0x80, key, value), remove (0x81, key), modify (0x82, key, value), clear (0x83, key).
  TOps hash;
  hash.Op(1);
  for (const char* k : {"k", "k", "x", "k"}) hash.Op(0x80).Key(k).Op(5);
  hash.Op(0x81).Key("k").Op(0x82).Key("k").Op(9).Op(0x81).Key("x").Op(0x83).Key("k");
  Seed(target, "hash-chain", hash.Bytes);
  // The digest texts of a version-2 library, added and found again.
  TOps digests;
  digests.Op(0);
  const std::string b = JpkLibraryBytes(Small(true), TJpkVersion::V2, "").Bytes;
  for (uint32_t i = 0; i < 3; ++i) {
    MD5Digest d;
    std::memcpy(d.data(), b.data() + U32(b, 52) + 20 * i + 4, 16);
    digests.Op(0).Key(MD5Print(d)).Op(static_cast<uint8_t>(i)).Op(0x80).Key(MD5Print(d)).Op(static_cast<uint8_t>(i));
  }
  digests.Op(1).Key(MD5Print(MD5Input("", 0)));
  Seed(target, "digests", digests.Bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds DIR\n";
    return 2;
  }
  g_root = argv[1];
  InitSharedState();
  LibrarySeeds();
  JpkHeaderSeeds();
  HashTableSeeds();
  TempDir folder(false);
  const TDemoData demo = WriteDemoData(folder.Path(), 8800);
  DemoLibrarySeeds(demo);
  RequestSeeds(demo);
  SettingsSeeds(demo);
  return 0;
}
