/*
 * Files held in memory, and two helpers that work over any file source. TMemoryFiles keeps each
 * file as a shared, unchangeable string in a map ordered by path, under one mutex. Each opened
 * file holds its own reference to those bytes, so a later Put or Remove leaves it reading what it
 * was opened with.
 */
#include "platform/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/AsciiText.h"
#include "platform/FileSystem.h"

namespace {

class MemoryReadFile final : public TReadFile {
 public:
  explicit MemoryReadFile(std::shared_ptr<const std::string> bytes) : FBytes(std::move(bytes)) {}

  size_t ReadAt(uint64_t pos, void* buf, size_t len) const override {
    // A position at or past the end reads nothing; otherwise the read is clamped to what is left:
    // with 10 bytes, pos 7 and len 8 copy 3.
    if (pos >= FBytes->size()) return 0;
    const size_t n = std::min<size_t>(len, FBytes->size() - static_cast<size_t>(pos));
    std::memcpy(buf, FBytes->data() + pos, n);
    return n;
  }
  std::optional<size_t> ReadAtNoWait(uint64_t pos, void* buf, size_t len) const override {
    // Bytes in memory never wait, so the no-wait read always succeeds.
    return ReadAt(pos, buf, len);
  }
  uint64_t Size() const override { return FBytes->size(); }

 private:
  std::shared_ptr<const std::string> FBytes;
};

// "a/b" and "a/b/" name the same folder; "" the top.
std::string FolderPrefix(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

}  // namespace

// Default for sources that cannot tell: nothing, so the caller falls back to the waiting ReadAt.
std::optional<size_t> TReadFile::ReadAtNoWait(uint64_t, void*, size_t) const { return std::nullopt; }

void TMemoryFiles::Put(const std::string& path, std::string bytes) {
  // Built before the lock, so the allocation does not hold up other threads; an existing path is
  // replaced.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard lock(FMutex);
  FFiles[path] = std::move(shared);
}

void TMemoryFiles::Remove(const std::string& path) {
  std::lock_guard lock(FMutex);
  FFiles.erase(path);
}

std::unique_ptr<TReadFile> TMemoryFiles::Open(const std::string& path) const {
  std::lock_guard lock(FMutex);
  const auto it = FFiles.find(path);
  if (it == FFiles.end()) throw EInOutError("Cannot open file " + path + ": no such file");
  return std::make_unique<MemoryReadFile>(it->second);
}

bool TMemoryFiles::Exists(const std::string& path) const {
  std::lock_guard lock(FMutex);
  return FFiles.count(path) != 0;
}

std::vector<std::string> TMemoryFiles::List(const std::string& dir) const {
  const std::string prefix = FolderPrefix(dir);
  std::vector<std::string> names;
  std::lock_guard lock(FMutex);
  // The map is ordered, so every key under the prefix follows lower_bound in one run. Names with a
  // further '/' lie in sub-folders and are skipped: with prefix "a/", "a/b" gives "b" and "a/c/d"
  // gives nothing.
  for (auto it = FFiles.lower_bound(prefix); it != FFiles.end() && it->first.starts_with(prefix); ++it) {
    const std::string name = it->first.substr(prefix.size());
    if (name.find('/') == std::string::npos) names.push_back(name);
  }
  return names;
}

void ReadWholeFile(const TFileSource& files, const std::string& path, std::string& out) {
  ReadWholeFile(*files.Open(path), out);
}

void ReadWholeFile(const TReadFile& file, std::string& out) {
  out.resize(static_cast<size_t>(file.Size()));
  size_t used = file.ReadAt(0, out.data(), out.size());
  // Reads on to the end as it is now: the file may have grown or shrunk since its size was taken.
  while (used == out.size()) {
    // Grows by 64 KiB per round; a file whose size was 0 still gets one read at 0, which brings
    // nothing and ends the loop.
    out.resize(used + 65536);
    const size_t n = file.ReadAt(used, out.data() + used, out.size() - used);
    if (n == 0) break;
    used += n;
  }
  out.resize(used);
}

std::string FindFileNoCase(const TFileSource& files, const std::string& dir, const std::string& name) {
  const std::string base = FolderPrefix(dir);
  // The exact name is tried first, which needs no listing; the case-blind search then takes the
  // first match in List's order.
  if (files.Exists(base + name)) return base + name;
  for (const std::string& candidate : files.List(dir)) {
    if (SameTextAscii(candidate, name)) return base + candidate;
  }
  return {};
}
