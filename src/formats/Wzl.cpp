/*
 * Reads a WZL library: the header comes from the data file, and the entry positions come from a
 * sibling ".wzx" index file found without regard to case. Initialize loads header and index, and
 * client reads go through the base ReadClientImage using WzlDataLength.
 */
#include "formats/Wzl.h"

#include <cstring>

#include "formats/MD5.h"
#include "platform/FileSystem.h"
#include "platform/HUtil32.h"

namespace {

std::optional<int64_t> WzlDataLength(const uint8_t* header) {
  TWzlImageInfo info;
  std::memcpy(&info, header, sizeof info);
  // The product is taken in int32, so two int16 sizes cannot overflow; a product of 0 is an empty
  // image.
  if (int32_t{info.nWidth} * int32_t{info.nHeight} == 0) return std::nullopt;
  if (info.nZipSize != 0) return int64_t{info.nZipSize};
  // Unpacked rows: BitMode 5, width 3, height 2 gives 2 × WidthBytes(16, 3) = 2 × 8 = 16 bytes.
  return int64_t{info.nHeight} * WidthBytes(info.BitMode == 5 ? 16 : 8, info.nWidth);
}

}  // namespace

void TTarn2Wzl::Initialize() {
  if (!BeginInitialize()) return;
  // A data file that does not exist still leaves the library marked initialised, with nothing
  // opened.
  if (FFiles.Exists(FFileName)) {
    OpenDataFile();
    FImageMode = TImageMode::Tarn2Wzl;
    // A file shorter than the header leaves the missing header bytes zero.
    ReadRecord(0, &FHeader, sizeof FHeader);
    FImageCount = FHeader.ImageCount;
    // Installations copied from Windows have mixed-case names.
    const std::string dir = ExtractFilePath(FFileName);
    const std::string name = ExtractFileNameOnly(FFileName) + ".wzx";
    FIndexFileName = FindFileNoCase(FFiles, dir, name);
    // When no case-insensitive match exists the exact name is kept, so LoadIndex finds it missing.
    if (FIndexFileName.empty()) FIndexFileName = dir + name;
    LoadIndex();
    AllocateCacheSlots();
  }
  FInitized = true;
}

void TTarn2Wzl::LoadIndex() {
  m_IndexList.clear();
  FIndexFileMissing = false;
  std::unique_ptr<TReadFile> index;
  if (FFiles.Exists(FIndexFileName)) {
    try {
      // An index that exists but cannot be opened counts as missing rather than failing
      // Initialize.
      index = FFiles.Open(FIndexFileName);
    } catch (const EInOutError&) {
    }
  }
  if (!index) {
    // No index holds no entries.
    FStatedImageCount = FHeader.ImageCount;
    FIndexFileMissing = true;
    FImageCount = 0;
    return;
  }
  FIndexStamp = index->Stamp();
  FImageCount = HeldImageCount(FHeader.ImageCount, sizeof(TWzlIndexHeader), index->Size(), 4);
  std::string raw(static_cast<size_t>(FImageCount) * 4, '\0');
  // Positions the file no longer holds stay 0: absent.
  index->ReadAt(sizeof(TWzlIndexHeader), raw.data(), raw.size());
  m_IndexList.resize(static_cast<size_t>(FImageCount));
  if (!raw.empty()) std::memcpy(m_IndexList.data(), raw.data(), raw.size());
  // The hash covers only the entries read, FImageCount × 4 bytes.
  FIndexesHash = CheckBufferMd5(raw.data(), 0, static_cast<int32_t>(raw.size()));
}

std::optional<std::string> TTarn2Wzl::GetWClientHeader() const {
  // The index file is read again on each call, not taken from the loaded entries.
  if (!FFiles.Exists(FIndexFileName)) return std::nullopt;
  std::string index;
  ReadWholeFile(FFiles, FIndexFileName, index);
  return MakeHeaderBlock(&FHeader, sizeof FHeader, index);
}

const TWMImages::TEntryFormat* TTarn2Wzl::ClientFormat() const {
  static constexpr TEntryFormat kFormat{sizeof(TWzlImageInfo), offsetof(TWImage, WzlInfo), false,
                                        WzlDataLength};
  return &kFormat;
}
