/*
 * Checks the reader of password-protected JPK image libraries against files that the test writer
 * builds in memory. Each test describes its images in a TLibDesc and has JpkLibraryBytes write
 * them as version 1 or 2, sometimes rewriting bytes of the deciphered header. It then opens the
 * result through InitializeGameImage over TMemoryFiles. The header block, each client record and
 * the payload left in the caller's buffer are compared with what the writer put down. The debug
 * file in the temp directory shows which failures were reported. EncipherJpkHeader works both
 * ways, so a header can be deciphered, edited and enciphered again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "formats/Jpk.h"
#include "formats/MD5.h"
#include "platform/FileSystem.h"
#include "platform/ReadFile.h"
#include "support/FixtureBytes.h"
#include "support/LibraryFixture.h"
#include "support/LibraryWriter.h"
#include "support/TempDir.h"

namespace {

// Password used both to write and to open every library unless a case says otherwise.
const std::string kPass = "418K7_p2593";

// The library file lives in memory under a path of `dir`, where the debug file goes.
std::unique_ptr<TJpkLib> Open(const TempDir& dir, TMemoryFiles& files, const std::string& bytes,
                              const std::string& password = kPass) {
  // The bytes go under the very path the library is asked to open, so the reader finds them in
  // `files` instead of on disk.
  files.Put(dir.PathOf("lib.jpk"), bytes);
  // The true argument asks for work mode; the factory picks the reader from the path's extension.
  std::unique_ptr<TWMImages> lib = InitializeGameImage(dir.PathOf("lib.jpk"), password, true, files);
  // Ownership moves from the base pointer to a TJpkLib pointer, and callers assert the result
  // before using it.
  return std::unique_ptr<TJpkLib>(dynamic_cast<TJpkLib*>(lib.release()));
}

// Returns the record bytes of image nIndex, or nullopt when GetWClientImage gives no record; the
// payload stays in `buffer` for the caller to check.
std::optional<std::string> Record(TWMImages& lib, int32_t nIndex, std::string& buffer) {
  std::optional<TWImage> rec = lib.GetWClientImage(buffer, nIndex);
  return rec ? std::optional<std::string>(RecordBytes(*rec)) : std::nullopt;
}

// The stored index starts where the writer put it: after the entries, at the end of the file.
std::string IndexBytes(const TJpkFile& f, size_t entrySize) {
  // With 8 entries of 20 bytes (version 2) this takes the last 160 bytes of the file; it relies on
  // the writer putting one entry per Positions element.
  return f.Bytes.substr(f.Bytes.size() - entrySize * f.Positions.size());
}

// Each TEST_P runs once per library version listed in INSTANTIATE_TEST_SUITE_P.
class JpkVersions : public ::testing::TestWithParam<TJpkVersion> {};

TEST_P(JpkVersions, HeaderBlockAndEveryRecordForm) {
  // Version 2 index entries are 20 bytes and report image mode 4; version 1 entries are 4 bytes
  // and report mode 3.
  const bool v2 = GetParam() == TJpkVersion::V2;
  const size_t entrySize = v2 ? 20 : 4;
  const int32_t mode = v2 ? 4 : 3;
  TempDir dir;
  TMemoryFiles files;
  TLibDesc desc;
  // Only the first image has alpha and Zip set, and its nonzero filler proves that alignment bytes
  // are passed on, not cleared.
  desc.Images.push_back(PackedImage(30, 10, 300, 1));
  desc.Images.back().Filler = 0x5A;  // alignment bytes reach the client as stored
  desc.Images.back().Alpha = true;
  desc.Images.back().Zip = 1;
  // Positions 0 and 19 are answered with absent records; 20 is the first position read as an
  // entry.
  desc.Images.push_back(ImageAt(0));
  desc.Images.push_back(ImageAt(19));
  desc.Images.push_back(ImageAt(20));  // inside the header: bytes made zero below
  desc.Images.push_back(PackedImage(9, 0, 12, 2));
  desc.Images.push_back(PackedImage(4, 4, 0, 3));  // dimensions but no bytes
  desc.Images.push_back(PackedImage(1, 1, 1, 4));
  desc.Images.push_back(ImageAt(INT32_MIN));  // stored 2^31: counts as negative
  // Positions records where each entry was written, used below to slice out the stored entry
  // headers.
  TJpkFile f = JpkLibraryBytes(desc, GetParam(), kPass);
  // Bytes 20..39 are title padding past the title's length, not examined.
  f.Bytes.replace(20, 20, std::string(20, '\0'));
  auto lib = Open(dir, files, f.Bytes);
  ASSERT_TRUE(lib);
  ASSERT_TRUE(lib->PasswordOk());
  EXPECT_TRUE(lib->Initized());
  EXPECT_EQ(static_cast<int32_t>(lib->ImageMode()), mode);
  EXPECT_EQ(lib->IndexLength(), static_cast<int32_t>(entrySize));
  EXPECT_EQ(lib->ImageCount(), 8);
  EXPECT_EQ(lib->CacheSlotCount(), 0u);  // work mode keeps no slots
  // Only version 2 fills the hash table, one item per image.
  EXPECT_EQ(lib->HashTable().Count(), v2 ? 8 : 0);
  const std::string index = IndexBytes(f, entrySize);
  // The digest covers just the stored index bytes, so moving any entry changes IndexesHash.
  EXPECT_EQ(lib->IndexesHash(), MD5Print(MD5String(index)));

  // Putting the enciphered first 80 bytes through the cipher again gives the plain header, whose
  // title text begins at byte 1.
  const std::string plainHeader = EncipherJpkHeader(f.Bytes.substr(0, 80), kPass);
  EXPECT_EQ(plainHeader.substr(1, 7), "GameLib");
  std::optional<std::string> block = lib->GetWClientHeader();
  ASSERT_TRUE(block);
  // 88 is two 4-byte words plus the 80-byte header, followed by one entry per image: 88 + 20*8 =
  // 248 for version 2, 88 + 4*8 = 120 for version 1.
  EXPECT_EQ(block->size(), 88 + entrySize * 8);
  // The mode and a fixed number as little-endian words, then the deciphered header, then the index
  // exactly as stored.
  EXPECT_EQ(*block, LE32(static_cast<uint32_t>(mode)) + LE32(220112) + plainHeader + index);

  // The 20 stored bytes at an entry's position, which every record form embeds.
  auto stored = [&](int i) { return f.Bytes.substr(static_cast<size_t>(f.Positions[static_cast<size_t>(i)]), 20); };
  auto pos = [&](int i) { return f.Positions[static_cast<size_t>(i)]; };
  // Image 3 at position 20 reads the zeroed header bytes, image 5 has dimensions but an empty
  // payload, and INT32_MIN comes back unchanged in its absent record.
  const std::vector<std::string> expected = {
      FullRecordBytes(mode, 0, stored(0), desc.Images[0].Data, pos(0)),
      AbsentRecordBytes(mode, 0),
      AbsentRecordBytes(mode, 19),
      EmptyRecordBytes(mode, std::string(20, '\0'), 20),
      EmptyRecordBytes(mode, stored(4), pos(4)),
      FullRecordBytes(mode, 5, stored(5), "", pos(5)),
      FullRecordBytes(mode, 6, stored(6), desc.Images[6].Data, pos(6)),
      AbsentRecordBytes(mode, INT32_MIN),
  };
  for (int32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // The buffer starts non-empty to prove that every call overwrites it, leaving it empty when a
    // record has no data.
    std::string buffer = "stale";
    std::optional<std::string> rec = Record(*lib, i, buffer);
    ASSERT_TRUE(rec);
    EXPECT_EQ(*rec, expected[static_cast<size_t>(i)]);
    // Only images 0 and 6 carry payloads.
    EXPECT_EQ(buffer, (i == 0 || i == 6) ? desc.Images[static_cast<size_t>(i)].Data : "");
  }
  std::string buffer;
  EXPECT_EQ(Record(*lib, 5, buffer)->substr(44, 4), LE32(0xFFFFFFFF));  // CRC of no bytes
  // Indexes outside 0..7 give no record at all.
  EXPECT_FALSE(Record(*lib, 8, buffer));
  EXPECT_FALSE(Record(*lib, -1, buffer));
  // None of these images counts as corrupt, so nothing is written to the debug file.
  EXPECT_EQ(dir.ReadFile(kDebugFileName), "");
}

INSTANTIATE_TEST_SUITE_P(BothVersions, JpkVersions,
                         ::testing::Values(TJpkVersion::V1, TJpkVersion::V2));

TEST(JpkLibrary, PasswordAndVersionFromTheTitle) {
  // title and titleLen go into the header, writtenWith enciphers it, openedWith opens it, ok is
  // the expected password check and mode the expected reader mode.
  struct TCase {
    std::string title;
    std::optional<uint8_t> titleLen;
    TJpkVersion version;
    std::string writtenWith;
    std::string openedWith;
    bool ok;
    TImageMode mode;
  };
  // Exactly 40 characters with GameLib at the end, so the marker fills the last characters the
  // reader examines.
  const std::string title40 = std::string(33, 'x') + "GameLib";
  // The check passes only when GameLib appears in the title as read: titleLen characters capped at
  // 40, so 200 reads as 40 and 3 reads as "Gam". The version in the title text decides nothing;
  // mode follows how the file was written. An empty Title keeps the writer's default, which the
  // header test shows starts with GameLib.
  const std::vector<TCase> cases = {
      {"", {}, TJpkVersion::V1, kPass, kPass, true, TImageMode::Tarn2Jpk},
      {"", {}, TJpkVersion::V2, kPass, kPass, true, TImageMode::Tarn2Jpkv2},
      {"Old GameLib pack", {}, TJpkVersion::V1, kPass, kPass, true, TImageMode::Tarn2Jpk},
      {"pack GameLib v2.0 x", {}, TJpkVersion::V2, kPass, kPass, true, TImageMode::Tarn2Jpkv2},
      {"GameLib v2.1", {}, TJpkVersion::V1, kPass, kPass, true, TImageMode::Tarn2Jpk},
      {title40, {}, TJpkVersion::V1, kPass, kPass, true, TImageMode::Tarn2Jpk},
      {"GameLib", 200, TJpkVersion::V1, kPass, kPass, true, TImageMode::Tarn2Jpk},  // read as 40
      {"GameLib", 3, TJpkVersion::V1, kPass, kPass, false, TImageMode::Tarn2Jpk},   // "Gam"
      {"Game Lib", {}, TJpkVersion::V1, kPass, kPass, false, TImageMode::Tarn2Jpk},
      {"", {}, TJpkVersion::V1, kPass, "wrong", false, TImageMode::Tarn2Jpk},
      {"", {}, TJpkVersion::V1, kPass, "", false, TImageMode::Tarn2Jpk},
      {"", {}, TJpkVersion::V1, "", "", false, TImageMode::Tarn2Jpk},  // header left plain
      {"", {}, TJpkVersion::V1, "密码", "密码", true, TImageMode::Tarn2Jpk},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.title + " / " + c.openedWith);
    TempDir dir;
    TMemoryFiles files;
    TLibDesc desc;
    desc.Title = c.title;
    desc.TitleLen = c.titleLen;
    desc.Images.push_back(PackedImage(2, 2, 64, 1));
    // Written with one password and opened with another; a library object comes back even when the
    // check fails.
    auto lib = Open(dir, files, JpkLibraryBytes(desc, c.version, c.writtenWith).Bytes, c.openedWith);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->PasswordOk(), c.ok);
    // A rejected password leaves the library uninitialised, with no images and no record for index
    // 0.
    EXPECT_EQ(lib->Initized(), c.ok);
    EXPECT_EQ(lib->ImageMode(), c.mode);
    EXPECT_EQ(lib->ImageCount(), c.ok ? 1 : 0);
    std::string buffer;
    EXPECT_EQ(lib->GetWClientImage(buffer, 0).has_value(), c.ok);
    if (!c.ok) {
      // With no accepted password there is no index to digest, so the hash stays empty.
      EXPECT_EQ(lib->IndexesHash(), "");
    }
  }

  // Past 40 characters lie the header's other fields, never title text.
  TempDir dir;
  TMemoryFiles files;
  TLibDesc desc;
  desc.Title = "abc";
  desc.TitleLen = 200;
  // Deciphering the whole file makes its header plain; TitleLen 200 makes the reader scan up to
  // its 40-character cap.
  std::string plain = EncipherJpkHeader(JpkLibraryBytes(desc, TJpkVersion::V1, kPass).Bytes, kPass);
  plain.replace(41, 7, "GameLib");  // alignment and the uninterpreted Size field
  // Bytes 41..47 lie just past the 40 title bytes that start at byte 1, so GameLib there must not
  // pass the check.
  EXPECT_FALSE(Open(dir, files, EncipherJpkHeader(plain, kPass))->PasswordOk());
}

TEST(JpkLibrary, CorruptEntriesGiveNoRecordAndAreReportedOnce) {
  TempDir dir;
  TMemoryFiles files;
  TLibDesc desc;
  desc.Images.push_back(PackedImage(2, 2, 10, 1));
  // A negative stored length must yield no record.
  desc.Images.back().StoredLength = -5;
  desc.Images.push_back(PackedImage(2, 2, 10, 2));
  desc.Images.back().StoredLength = 1000000;  // past the end of the file
  desc.Images.push_back(ImageAt(5000000));     // entry header beyond the end: a short read
  desc.Images.push_back(PackedImage(2, 2, 10, 3));
  // Version 2, so each stored entry header is 20 bytes.
  const TJpkFile f = JpkLibraryBytes(desc, TJpkVersion::V2, kPass);
  auto lib = Open(dir, files, f.Bytes);
  ASSERT_TRUE(lib && lib->PasswordOk());
  std::string buffer;
  // Each bad entry is read three times, yet the log must hold one line per entry: reports are made
  // once per library and entry.
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(Record(*lib, 0, buffer));
    EXPECT_FALSE(Record(*lib, 1, buffer));
    EXPECT_FALSE(Record(*lib, 2, buffer));
    // A failed read leaves the caller's buffer empty.
    EXPECT_EQ(buffer, "");
  }
  // A good entry after the bad ones still reads in full.
  EXPECT_TRUE(Record(*lib, 3, buffer));
  EXPECT_EQ(buffer, desc.Images[3].Data);
  const std::string log = dir.ReadFile(kDebugFileName);
  // Three lines for corrupt indexes 0, 1 and 2, despite nine failed reads.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  for (int i : {0, 1, 2})
    EXPECT_NE(log.find(" TWMImages.GetWClientImage " + std::to_string(i) + " "), std::string::npos) << log;

  // With the debug file turned off a fresh library reports nothing, and later ones report again.
  SetDebugFileEnabled(false);
  auto quiet = Open(dir, files, f.Bytes);
  EXPECT_FALSE(Record(*quiet, 0, buffer));
  SetDebugFileEnabled(true);
  // Nothing was appended while the debug file was off.
  EXPECT_EQ(dir.ReadFile(kDebugFileName), log);
  // Index 1 was never read on the quiet library while logging was off, so it is reported now and
  // the log grows.
  EXPECT_FALSE(Record(*quiet, 1, buffer));
  EXPECT_NE(dir.ReadFile(kDebugFileName), log);
}

TEST(JpkLibrary, ImageCountIsReadAsTheEntriesTheFileHolds) {
  struct TCase {
    int64_t stored;
    uint32_t indexOffSetDelta;  // added to the stored index position
    int32_t count;
    bool reported;
  };
  // The index offset sits at bytes 52..55 of the plain header. Moving it 20 bytes later leaves 40
  // of the 60 index bytes, so 2 entries; moving it by 2^31 leaves none. A stored count larger than
  // what fits, including 0xFFFFFFF0, is read as the 3 entries held and reported. A stored 0 is
  // kept silently.
  const std::vector<TCase> cases = {
      {3, 0, 3, false},          {0, 0, 0, false},        {1000000000, 0, 3, true},
      {0xFFFFFFF0LL, 0, 3, true}, {3, 20, 2, true},       {3, 1u << 31, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    TMemoryFiles files;
    TLibDesc desc;
    for (uint32_t i = 0; i < 3; ++i) desc.Images.push_back(PackedImage(4, 4, 32, i));
    desc.ImageCount = c.stored;
    TJpkFile f = JpkLibraryBytes(desc, TJpkVersion::V2, kPass);
    std::string plain = EncipherJpkHeader(f.Bytes, kPass);
    uint32_t indexOffSet = 0;
    // Reads the 32-bit offset little-endian from bytes 52..55.
    for (int i = 0; i < 4; ++i) indexOffSet |= uint32_t{static_cast<uint8_t>(plain[52 + i])} << (8 * i);
    // The uint32 sum wraps, so a delta of 2^31 puts the offset in the upper half of the range.
    plain.replace(52, 4, LE32(indexOffSet + c.indexOffSetDelta));
    auto lib = Open(dir, files, EncipherJpkHeader(plain, kPass));
    ASSERT_TRUE(lib && lib->PasswordOk());
    EXPECT_EQ(lib->ImageCount(), c.count);
    // The header block grows by 20 bytes per entry counted, for example 88 + 20*2 = 128 in the
    // 2-entry case.
    EXPECT_EQ(lib->GetWClientHeader()->size(), 88 + 20 * static_cast<size_t>(c.count));
    // An empty index gives an empty hash string, not the digest of no bytes.
    EXPECT_EQ(lib->IndexesHash().empty(), c.count == 0);
    std::string buffer;
    // Images past the corrected count give no record.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Record(*lib, i, buffer).has_value(), i < c.count);
    // Only a count that had to be corrected writes to the debug file.
    EXPECT_EQ(dir.ReadFile(kDebugFileName).empty(), !c.reported);
  }
}

}  // namespace
