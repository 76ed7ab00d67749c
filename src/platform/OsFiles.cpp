// The operating system's files behind TFileSource (platform/ReadFile.h): POSIX descriptors, read
// with pread so that one open file serves any number of threads.
#include "platform/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/FileSystem.h"

namespace {

TFileStamp StampOf(const struct stat& st) {
  TFileStamp s;
  s.Device = static_cast<uint64_t>(st.st_dev);
  s.Inode = static_cast<uint64_t>(st.st_ino);
  s.Size = static_cast<uint64_t>(st.st_size);
  s.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

class PosixReadFile final : public TReadFile {
 public:
  PosixReadFile(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
  ~PosixReadFile() override { ::close(FFd); }

  size_t ReadAt(uint64_t pos, void* buf, size_t len) const override {
    int error = 0;
    const size_t done = ReadRepeated(pos, buf, len, error, [this](char* out, size_t n, off_t at) {
      return ::pread(FFd, out, n, at);
    });
    if (error != 0) throw ReadError(error);
    return done;
  }

  std::optional<size_t> ReadAtNoWait(uint64_t pos, void* buf, size_t len) const override {
#ifdef RWF_NOWAIT
    // Kernels or file systems without the flag say so once; every read goes the waiting way then.
    static std::atomic<bool> unsupported{false};
    if (unsupported.load(std::memory_order_relaxed)) return std::nullopt;
    int error = 0;
    const size_t done = ReadRepeated(pos, buf, len, error, [this](char* out, size_t n, off_t at) {
      iovec part{out, n};
      return ::preadv2(FFd, &part, 1, at, RWF_NOWAIT);
    });
    if (error == EAGAIN) return std::nullopt;
    if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
      unsupported.store(true, std::memory_order_relaxed);
      return std::nullopt;
    }
    if (error != 0) throw ReadError(error);
    return done;
#else
    return std::nullopt;
#endif
  }

  uint64_t Size() const override {
    struct stat st {};
    return ::fstat(FFd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  std::optional<TFileStamp> Stamp() const override {
    struct stat st {};
    if (::fstat(FFd, &st) != 0) return std::nullopt;
    return StampOf(st);
  }

 private:
  // Repeats `read` (pread's contract) from `pos` until `len` bytes are read or the file ends. A
  // failure other than an interruption stops it, its errno in `error`. A position past the largest
  // file offset (a corrupt header) reads nothing, like any position past the end.
  template <class TRead>
  static size_t ReadRepeated(uint64_t pos, void* buf, size_t len, int& error, TRead read) {
    constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    if (pos >= kMaxOffset) return 0;
    len = static_cast<size_t>(std::min<uint64_t>(len, kMaxOffset - pos));
    size_t done = 0;
    auto* out = static_cast<char*>(buf);
    while (done < len) {
      const ssize_t n = read(out + done, len - done, static_cast<off_t>(pos + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  EInOutError ReadError(int error) const { return EInOutError("Cannot read file " + FPath + ": " + std::strerror(error)); }

  int FFd;
  std::string FPath;
};

class OsFileSource final : public TFileSource {
 public:
  std::unique_ptr<TReadFile> Open(const std::string& path) const override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EInOutError("Cannot open file " + path + ": " + std::strerror(errno));
    return std::make_unique<PosixReadFile>(fd, path);
  }
  bool Exists(const std::string& path) const override { return FileExists(path); }
  std::string LookupError(const std::string& path) const override {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) == 0 || (errno != EACCES && errno != EIO)) return {};
    return "Cannot open file " + path + ": " + std::strerror(errno);
  }
  std::vector<std::string> List(const std::string& dir) const override { return ListFiles(dir); }
  std::optional<TFileStamp> Stamp(const std::string& path) const override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return StampOf(st);
  }
};

}  // namespace

const TFileSource& OsFiles() {
  static const OsFileSource source;
  return source;
}
