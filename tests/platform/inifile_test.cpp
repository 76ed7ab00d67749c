/*
 * Tests TIniFile on real INI files in a fresh TempDir for each test: lookups by section and key,
 * WriteString followed by UpdateFile rewriting the file in place, and creating missing files and
 * sections. Values are held as UTF-8 and stored on disk in the code page, as the 微端 value shows
 * both ways.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "support/TempDir.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  TempDir FDir;
};

// Section and key names ignore case and surrounding blanks, values lose spaces and tabs at both
// ends, and lines starting with ';' or keys before any section are never found.
TEST_F(IniFileTest, NamesIgnoreCaseAndValuesAreTrimmed) {
  FDir.WriteFile("a.ini",
                 "; comment=1\r\n"
                 "Loose=before any section\r\n"
                 "[other]\r\nport=1\r\n"
                 "  [ SeTuP ]  \r\n"
                 "  PORT  =   8801  \r\n"
                 "Title=\t\xCE\xA2\xB6\xCB x \r\n"
                 "Empty=\r\n"
                 "port=9999\r\n");
  const TIniFile ini("a.ini");
  EXPECT_EQ(ini.ReadString("setup", "Port", "d"), "8801");  // the first of two equal keys
  EXPECT_EQ(ini.ReadString("SETUP", "title", "d"), "微端 x");
  EXPECT_EQ(ini.ReadString("Setup", "Empty", "d"), "");
  // An empty value still exists, which tells it apart from a missing key that only returns the
  // default.
  EXPECT_TRUE(ini.ValueExists("Setup", "empty"));
  EXPECT_EQ(ini.ReadString("Setup", "Missing", "d"), "d");
  EXPECT_FALSE(ini.ValueExists("Setup", "Missing"));
  EXPECT_EQ(ini.ReadString("Nowhere", "Port", "d"), "d");
  EXPECT_EQ(ini.ReadString("Other", "Port", "d"), "1");
  EXPECT_EQ(ini.ReadString("Setup", "; comment", "d"), "d");
  EXPECT_EQ(ini.ReadString("Setup", "Loose", "d"), "d");
}

// An existing key keeps its line but takes the key's spelling as written; a new key goes after the
// section's last non-blank line, so the blank line before [Other] stays between the sections, and
// unparsable lines are kept.
TEST_F(IniFileTest, WritingReplacesInPlaceAndKeepsEveryOtherLine) {
  FDir.WriteFile("a.ini",
                 "; keep me\r\n"
                 "[Setup]\r\n"
                 "Title=old\r\n"
                 "garbage line\r\n"
                 "\r\n"
                 "[Other]\r\n"
                 "k=v\r\n");
  TIniFile ini("a.ini");
  ini.WriteString("SETUP", "title", "new");
  ini.WriteString("Setup", "Port", "8800");
  ini.UpdateFile();
  EXPECT_EQ(FDir.ReadFile("a.ini"),
            "; keep me\r\n"
            "[Setup]\r\n"
            "title=new\r\n"
            "garbage line\r\n"
            "Port=8800\r\n"
            "\r\n"
            "[Other]\r\n"
            "k=v\r\n");
}

// Reading a missing file creates nothing; a write creates the file and the section, and a new
// section in an existing file follows a blank line.
TEST_F(IniFileTest, MissingFileAndSectionAreCreatedOnWriteOnly) {
  {
    const TIniFile ini("new.ini");
    EXPECT_EQ(ini.ReadString("Setup", "Port", "d"), "d");
  }
  EXPECT_FALSE(FileExists("new.ini"));
  TIniFile ini("new.ini");
  ini.WriteString("Setup", "Title", "微端");
  ini.UpdateFile();
  EXPECT_EQ(FDir.ReadFile("new.ini"), "[Setup]\r\nTitle=\xCE\xA2\xB6\xCB\r\n");

  FDir.WriteFile("other.ini", "[Other]\r\nk=v\r\n");
  TIniFile other("other.ini");
  other.WriteString("Setup", "Port", "1");
  other.UpdateFile();
  EXPECT_EQ(FDir.ReadFile("other.ini"), "[Other]\r\nk=v\r\n\r\n[Setup]\r\nPort=1\r\n");
}

TEST_F(IniFileTest, FailedUpdateKeepsTheOldFileWhole) {
  FDir.WriteFile("a.ini", "[Setup]\r\nTitle=old\r\n");
  TIniFile ini(FDir.PathOf("a.ini"));
  ini.WriteString("Setup", "Title", "new");
  // Turn the file's place into a directory: the replacement cannot be renamed over it.
  std::filesystem::rename(FDir.PathOf("a.ini"), FDir.PathOf("saved.ini"));
  std::filesystem::create_directory(FDir.PathOf("a.ini"));
  std::filesystem::copy_file(FDir.PathOf("saved.ini"), FDir.PathOf("a.ini/inner"));
  // The update must throw EInOutError, and the copy of the old content inside the directory
  // standing in the file's place stays as it was.
  EXPECT_THROW(ini.UpdateFile(), EInOutError);
  EXPECT_EQ(FDir.ReadFile("a.ini/inner"), "[Setup]\r\nTitle=old\r\n");
}

}  // namespace
