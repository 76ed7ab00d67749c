/*
 * Holds the machinery every image library reader shares, plus the factory that picks a reader.
 * InitializeGameImage chooses the JPK or WZL reader by the file's extension, sets password, work
 * mode and name, then calls Initialize. A reader's Initialize starts with BeginInitialize, opens
 * the data file with OpenDataFile, bounds its index with HeldImageCount and makes slots with
 * AllocateCacheSlots. Client reads pass from GetWClientImage or its no-wait form through
 * ClientFormat into ReadClientImage, which holds the library's Lock while reading. The stamps
 * taken when files are read let FileChange and the Intact checks tell whether a file changed
 * since.
 */
#include "formats/WIL.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "formats/CnCRC32.h"
#include "formats/Jpk.h"
#include "formats/Wzl.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace {

const char kDebugFile[] = "./GameImageDaebug.txt";

std::mutex& DebugFileLock() {
  static std::mutex lock;
  return lock;
}

// A lone flag with no data published alongside it, so relaxed ordering is enough.
std::atomic<bool> g_DebugFileOn{true};

}  // namespace

void SetDebugFileEnabled(bool on) { g_DebugFileOn.store(on, std::memory_order_relaxed); }

bool DebugFileEnabled() { return g_DebugFileOn.load(std::memory_order_relaxed); }

void Debug_View(const std::string& msg) {
  if (!DebugFileEnabled()) return;
  // The text is built and converted before the lock is taken, so the lock covers only the append.
  const std::string line = AnsiFromUtf8(NowDateTimeText() + " " + msg) + "\r\n";
  std::lock_guard guard(DebugFileLock());
  try {
    AppendFileBytes(kDebugFile, line);
  } catch (const EInOutError&) {
  }
}

TWMImages::TWMImages(const TFileSource& files) : FFiles(files), Lock(std::make_unique<TMyLock>("TWMImages")) {}

TWMImages::~TWMImages() = default;

// Freeing the slots and closing a read-only file cannot fail, so there is nothing to report.
void TWMImages::Finalize() {
  ClearCache();
  m_FileStream.reset();
  FDataFileSize = 0;
  // Clearing the flag makes the next Initialize open the file again; the index and header stay
  // loaded.
  FInitized = false;
}

void TWMImages::ClearCache() {
  for (TDXImage& slot : ImgArr) slot.Buffer.reset();
}

bool TWMImages::BeginInitialize() {
  // Initialize toggles: on an initialised library it finalizes and returns false, and a further
  // call reopens it.
  if (FInitized) {
    Finalize();
    return false;
  }
  if (FFileName.empty()) throw EInOutError("FileName not assigned..");
  return true;
}

void TWMImages::OpenDataFile() {
  // A stream that is already open is reused; the size and stamp are taken afresh either way.
  if (!m_FileStream) m_FileStream = FFiles.Open(FFileName);
  FDataFileSize = m_FileStream->Size();
  FOpenedStamp = m_FileStream->Stamp();
}

namespace {

// The same file as `then` with another size or other times: written since.
bool WrittenSince(const std::optional<TFileStamp>& now, const std::optional<TFileStamp>& then) {
  return now && then && now->SameFile(*then) && *now != *then;
}

}  // namespace

TWMImages::TFileChange TWMImages::FileChange(const std::string& path) const {
  // Only the data file and the index file have stamps, so any other path gives Unknown.
  const std::optional<TFileStamp>& then = path == FFileName        ? FOpenedStamp
                                          : path == FIndexFileName ? FIndexStamp
                                                                   : std::nullopt;
  if (!then) return TFileChange::Unknown;
  const std::optional<TFileStamp> now = FFiles.Stamp(path);
  // No stamp but the path exists means the source cannot tell; no stamp and no file means it was
  // removed.
  if (!now) return FFiles.Exists(path) ? TFileChange::Unknown : TFileChange::Removed;
  if (!now->SameFile(*then)) return TFileChange::Replaced;
  return *now == *then ? TFileChange::None : TFileChange::WrittenInPlace;
}

bool TWMImages::DataFileIntact() const {
  // With no open stream nothing can have been read, so the file counts as intact.
  return !m_FileStream || !WrittenSince(m_FileStream->Stamp(), FOpenedStamp);
}

bool TWMImages::IndexFileIntact() const {
  return FIndexFileName.empty() || !WrittenSince(FFiles.Stamp(FIndexFileName), FIndexStamp);
}

std::optional<size_t> TWMImages::ReadRecord(uint64_t pos, void* buf, size_t len, bool noWait) const {
  // Zero-filling means a short read leaves zeros past the bytes read; with no stream the result is
  // 0 bytes read.
  std::memset(buf, 0, len);
  if (!m_FileStream) return 0;
  return noWait ? m_FileStream->ReadAtNoWait(pos, buf, len) : m_FileStream->ReadAt(pos, buf, len);
}

int32_t TWMImages::HeldImageCount(int64_t stored, uint64_t indexStart, uint64_t fileSize,
                                  uint32_t entrySize) {
  FStatedImageCount = stored;
  const uint64_t avail = fileSize > indexStart ? fileSize - indexStart : 0;
  // Example: index from byte 8 in a 48-byte file with 4-byte entries holds 40 / 4 = 10 entries. A
  // stated 12 or -1 is reported and 10 is used. The INT32_MAX / entrySize cap keeps count ×
  // entrySize within int32.
  const uint64_t held = std::min<uint64_t>(avail / entrySize, INT32_MAX / entrySize);
  if (stored >= 0 && static_cast<uint64_t>(stored) <= held) return static_cast<int32_t>(stored);
  Debug_View(FFileName + " TWMImages.LoadIndex " + std::to_string(stored) + " " +
             std::to_string(held));
  return static_cast<int32_t>(held);
}

void TWMImages::AllocateCacheSlots() {
  // Clearing first frees the old slots' buffers instead of keeping them past resize.
  ImgArr.clear();
  ImgArr.resize(static_cast<size_t>(FImageCount));
}

std::string TWMImages::MakeHeaderBlock(const void* header, size_t headerSize,
                                       std::string_view index) const {
  const TWMUpdateHeader head{static_cast<int32_t>(FImageMode), WClientVer};
  std::string block;
  block.reserve(sizeof head + headerSize + index.size());
  block.append(reinterpret_cast<const char*>(&head), sizeof head);
  block.append(static_cast<const char*>(header), headerSize);
  block.append(index);
  return block;
}

void TWMImages::ReportCorruptEntry(int32_t nIndex, int32_t pos, int64_t len) {
  // Runs with Lock held, so the set needs no lock of its own; each index is reported at most once
  // per library.
  if (!DebugFileEnabled() || !FReportedEntries.insert(nIndex).second) return;
  Debug_View(FFileName + " TWMImages.GetWClientImage " + std::to_string(nIndex) + " " +
             std::to_string(pos) + " " + std::to_string(len));
}

std::optional<TWImage> TWMImages::GetWClientImage(std::string& Buffer, int32_t nIndex) {
  if (const TEntryFormat* f = ClientFormat()) return ReadClientImage(Buffer, nIndex, *f, nullptr);
  Buffer.clear();
  return std::nullopt;
}

std::optional<TWImage> TWMImages::GetWClientImageNoWait(std::string& Buffer, int32_t nIndex, bool& wouldWait) {
  wouldWait = false;
  if (const TEntryFormat* f = ClientFormat()) return ReadClientImage(Buffer, nIndex, *f, &wouldWait);
  Buffer.clear();
  return std::nullopt;
}

std::optional<TWImage> TWMImages::ReadClientImage(std::string& Buffer, int32_t nIndex,
                                                  const TEntryFormat& f, bool* wouldWait) {
  Buffer.clear();
  // The waiting caller blocks on the lock, while the no-wait caller gets wouldWait when the lock
  // is busy or has waiters (see TMyLock::TryEnter).
  std::unique_lock guard(*Lock, std::defer_lock);
  if (!wouldWait) {
    guard.lock();
  } else if (!guard.try_lock()) {
    *wouldWait = true;
    return std::nullopt;
  }
  // The caller that may wait reads again and reports what is corrupt.
  auto giveUp = [&]() -> std::optional<TWImage> {
    Buffer.clear();
    *wouldWait = true;
    return std::nullopt;
  };
  // An index outside the loaded list gives no record and an empty Buffer.
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_IndexList.size()) return std::nullopt;
  const int32_t pos = m_IndexList[static_cast<size_t>(nIndex)];
  TWImage rec{};
  rec.nType = static_cast<int32_t>(FImageMode);
  // Positions below the entry header size, such as 0, mark an absent entry: the record carries
  // only nType, plus the position when the format keeps it.
  if (pos < static_cast<int32_t>(f.HeaderSize)) {
    if (f.AbsentKeepsPos) rec.nOffSet = pos;
    return rec;
  }
  // Large enough for either stored header, 16 or 20 bytes.
  uint8_t header[std::max(sizeof(TWzlImageInfo), sizeof(TJpkImageInfo))];
  const std::optional<size_t> got = ReadRecord(static_cast<uint64_t>(pos), header, f.HeaderSize, wouldWait != nullptr);
  if (!got) return giveUp();
  if (*got != f.HeaderSize) {
    // The file ends inside the entry header (it shrank after it was opened): no record, never
    // one made of zero bytes the file does not hold.
    if (wouldWait) return giveUp();
    ReportCorruptEntry(nIndex, pos, -1);
    return std::nullopt;
  }
  rec.nOffSet = pos;
  // The stored header goes into WzlInfo or JpkInfo, as the format's InfoOffset chooses.
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + f.InfoOffset, header, f.HeaderSize);
  const std::optional<int64_t> len = f.DataLength(header);
  // Width × height of 0 is an empty image: the record has its header but no nIndex, nSize or data.
  if (!len) return rec;
  // A length the file cannot hold is a corrupt entry: never allocate or read for it.
  const uint64_t dataPos = static_cast<uint64_t>(pos) + f.HeaderSize;
  // Example: entry at 100 with a 16-byte header puts the data at 116; a length of 1000 in an
  // 1100-byte file ends at 1116, past the end, so the entry is corrupt.
  if (*len < 0 || *len > INT32_MAX || dataPos + static_cast<uint64_t>(*len) > FDataFileSize) {
    if (wouldWait) return giveUp();
    ReportCorruptEntry(nIndex, pos, *len);
    return std::nullopt;
  }
  Buffer.resize(static_cast<size_t>(*len));
  const std::optional<size_t> read = wouldWait ? m_FileStream->ReadAtNoWait(dataPos, Buffer.data(), Buffer.size())
                                               : m_FileStream->ReadAt(dataPos, Buffer.data(), Buffer.size());
  if (!read) return giveUp();
  if (*read != Buffer.size()) {
    // The file shrank after it was opened.
    if (wouldWait) return giveUp();
    Buffer.clear();
    ReportCorruptEntry(nIndex, pos, *len);
    return std::nullopt;
  }
  // The checksum runs outside the lock because it only reads the caller's Buffer.
  guard.unlock();  // the checksum is of the caller's copy
  const uint32_t crc = CRC32Calc(0, Buffer.data(), static_cast<uint32_t>(Buffer.size()));
  // The CRC-32 fills WilInfo's first four bytes, record bytes 44..47.
  std::memcpy(&rec.WilInfo, &crc, sizeof crc);
  rec.nIndex = nIndex;
  rec.nSize = static_cast<int32_t>(*len);
  return rec;
}

std::unique_ptr<TWMImages> InitializeGameImage(const std::string& FileName,
                                               const std::string& sPassWord, bool WorkMode,
                                               const TFileSource& files) {
  enum class TKind { None, Jpk, Wzl };
  TKind kind = TKind::None;
  std::string name = FileName;
  if (files.Exists(FileName)) {
    // Containment, so ".JPKX" counts as JPK.
    const std::string ext = UpperCaseAscii(ExtractFileExt(FileName));
    // An existing file is classified by its upper-cased extension; one naming neither kind leaves
    // kind None and gives nullptr.
    if (ext.find("JPK") != std::string::npos) {
      kind = TKind::Jpk;
    } else if (ext.find("WZL") != std::string::npos) {
      kind = TKind::Wzl;
    }
  } else if (files.Exists(FileName + ".JPK")) {
    kind = TKind::Jpk;
    name += ".JPK";
  } else if (files.Exists(FileName + ".WZL")) {
    kind = TKind::Wzl;
    name += ".WZL";
  }
  std::unique_ptr<TWMImages> lib;
  if (kind == TKind::Jpk) {
    auto jpk = std::make_unique<TJpkLib>(files);
    jpk->SetPassWord(sPassWord);
    lib = std::move(jpk);
  } else if (kind == TKind::Wzl) {
    lib = std::make_unique<TTarn2Wzl>(files);
  } else {
    return nullptr;
  }
  // Work mode and name are set before Initialize, which opens the file by that name; if Initialize
  // throws, the unique_ptr frees the library.
  lib->SetWorkMode(WorkMode);
  lib->SetFileName(name);
  lib->Initialize();
  return lib;
}

int32_t WidthBytes(int32_t nBit, int32_t nWidth) {
  // Unsigned arithmetic, rounded up to a 32-bit boundary: 8 bits × width 3 gives (24+31)>>5<<2 = 4
  // bytes, 16 bits × width 3 gives (48+31)>>5<<2 = 8 bytes.
  const uint32_t bits = static_cast<uint32_t>(nWidth) * static_cast<uint32_t>(nBit) + 31u;
  return static_cast<int32_t>((bits >> 5) << 2);
}

TLibraryCheckResult CheckLibraryFile(const std::string& FileName, const std::string& sPassWord,
                                     const TFileSource& files) {
  std::unique_ptr<TWMImages> lib;
  try {
    // Only EInOutError is turned into a result; the library is released when lib goes out of
    // scope.
    lib = InitializeGameImage(FileName, sPassWord, true, files);
  } catch (const EInOutError& e) {
    return {TLibraryCheck::Unreadable, e.what()};
  }
  if (!lib) return {TLibraryCheck::NoLibrary, {}};
  const auto* jpk = dynamic_cast<const TJpkLib*>(lib.get());
  // Only a JPK reader has a password to fail; any other library that opened is usable.
  if (jpk && !jpk->PasswordOk()) return {TLibraryCheck::WrongPassword, {}};
  return {TLibraryCheck::Usable, {}};
}
