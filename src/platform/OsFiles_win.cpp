// The operating system's files behind TFileSource (platform/ReadFile.h) on Windows: opened for
// reading with read, write and delete sharing (a library may be renamed over while it is served),
// read at explicit offsets so that one open file serves any number of threads.
#include "platform/ReadFile.h"

#include <windows.h>

#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/WideText.h"

namespace {

// The volume and file index name the file.
std::optional<TFileStamp> StampOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  TFileStamp s;
  s.Device = info.dwVolumeSerialNumber;
  s.Inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  s.Size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const uint64_t written = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  s.ModifiedNs = static_cast<int64_t>(written) * 100;
  return s;
}

HANDLE OpenShared(const std::string& path) {
  return CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WinReadFile final : public TReadFile {
 public:
  WinReadFile(HANDLE h, std::string path) : FH(h), FPath(std::move(path)) {}
  ~WinReadFile() override { CloseHandle(FH); }

  size_t ReadAt(uint64_t pos, void* buf, size_t len) const override {
    size_t done = 0;
    auto* out = static_cast<char*>(buf);
    while (done < len) {
      OVERLAPPED at{};
      const uint64_t offset = pos + done;
      if (offset < pos) break;  // past the largest offset (a corrupt header): nothing there
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(len - done, 1u << 30));
      if (!ReadFile(FH, out + done, want, &n, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        throw EInOutError("Cannot read file " + FPath + ": " + SystemErrorText(error));
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  uint64_t Size() const override {
    LARGE_INTEGER size{};
    return GetFileSizeEx(FH, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  }

  std::optional<TFileStamp> Stamp() const override { return StampOf(FH); }

 private:
  HANDLE FH;
  std::string FPath;
};

class OsFileSource final : public TFileSource {
 public:
  std::unique_ptr<TReadFile> Open(const std::string& path) const override {
    const HANDLE h = OpenShared(path);
    // A directory is refused here too: opening one needs a flag this call does not give.
    if (h == INVALID_HANDLE_VALUE) throw EInOutError("Cannot open file " + path + ": " + SystemErrorText(GetLastError()));
    return std::make_unique<WinReadFile>(h, path);
  }
  bool Exists(const std::string& path) const override { return FileExists(path); }
  std::vector<std::string> List(const std::string& dir) const override { return ListFiles(dir); }
  std::optional<TFileStamp> Stamp(const std::string& path) const override {
    const HANDLE h = OpenShared(path);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<TFileStamp> stamp = StampOf(h);
    CloseHandle(h);
    return stamp;
  }
};

}  // namespace

const TFileSource& OsFiles() {
  static const OsFileSource source;
  return source;
}
