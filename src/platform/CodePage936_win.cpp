// Code page 936 on Windows: the system's own conversion functions, with "?" for a character the
// code page lacks, as every Windows program converting to it gets.
#include "platform/CodePage.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

#include "platform/AsciiText.h"

namespace {

constexpr UINT kCodePage = 936;

int CheckedLength(size_t n) {
  if (n > static_cast<size_t>(INT_MAX / 2)) throw std::length_error("text too long to convert");
  return static_cast<int>(n);
}

bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// A lead byte without a trail byte after it reads as "?" alone: the system would swallow the byte
// that follows with it (a line feed, say), where the Linux build keeps that byte.
std::string WithLoneLeadBytesReplaced(std::string_view ansi) {
  std::string out(ansi);
  for (size_t i = 0; i < out.size(); ++i) {
    if (!IsLeadByte(static_cast<unsigned char>(out[i]))) continue;
    if (i + 1 < out.size() && IsTrailByte(static_cast<unsigned char>(out[i + 1]))) ++i;
    else out[i] = '?';
  }
  return out;
}

}  // namespace

std::string AnsiFromUtf8(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  // A malformed UTF-8 sequence becomes U+FFFD here, which the code page lacks: "?". A character
  // beyond the BMP is one "?" too, not one per UTF-16 unit.
  std::u16string wide;
  for (const char16_t c : Utf16FromUtf8(utf8)) {
    if (c >= 0xDC00 && c < 0xE000 && !wide.empty() && wide.back() >= 0xD800 && wide.back() < 0xDC00) {
      wide.back() = u'?';
      continue;
    }
    wide += c;
  }
  const auto* src = reinterpret_cast<const wchar_t*>(wide.data());
  const int len = CheckedLength(wide.size());
  std::string out(static_cast<size_t>(len) * 2, '\0');
  const int n = WideCharToMultiByte(kCodePage, 0, src, len, out.data(), static_cast<int>(out.size()), "?", nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

std::string Utf8FromAnsi(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  const std::string bytes = WithLoneLeadBytesReplaced(ansi);
  const int len = CheckedLength(bytes.size());
  std::wstring wide(static_cast<size_t>(len), L'\0');
  const int n = MultiByteToWideChar(kCodePage, 0, bytes.data(), len, wide.data(), len);
  wide.resize(static_cast<size_t>(n > 0 ? n : 0));
  // A byte sequence that is no character comes back as U+FFFD, and the byte 0xFF as the system's
  // private-use placeholder U+F8F5: "?" for both, as the Linux build reads them.
  for (wchar_t& c : wide) {
    if (c == 0xFFFD || c == 0xF8F5) c = L'?';
  }
  return Utf8FromUtf16Bytes(std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)), false);
}
