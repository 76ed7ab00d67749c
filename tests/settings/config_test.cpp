/*
 * Exercises the settings globals against Config.ini in the fixture's working directory:
 * LoadConfig, ReloadConfig, SaveConfig, the port parser, and the failing-save path shared with
 * SaveJpkList. LoadConfig keeps current values for keys the file lacks and stays silent on an
 * unreadable file. ReloadConfig starts from initial values and raises EInOutError. Saves keep the
 * file's unrelated lines, write CRLF line ends in code page 936, and on failure leave the old file
 * and memory as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/Jpk.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "service/ServiceState.h"
#include "settings/TarnShare.h"
#include "support/SharedStateTest.h"

namespace {

using ConfigTest = SharedStateTest;

TEST_F(ConfigTest, InitialValuesAndNoFile) {
  LoadConfig();
  EXPECT_FALSE(FileExists("Config.ini"));  // reading never creates the file
  EXPECT_EQ(g_sTitle, "Varrow微端");
  EXPECT_EQ(g_nServerPort, 8800);
  EXPECT_EQ(g_sSearchDir, "");
  EXPECT_EQ(g_sWClientDir, "Resources");
  EXPECT_EQ(g_sWClientPass, "418K7_p2593");
  EXPECT_EQ(g_nMaxBandwidth, 100);
  EXPECT_EQ(g_ResBaseDir, "Resources/");
  EXPECT_EQ(g_ResHumanDir, "Resources/Graphics/Human/");
  EXPECT_EQ(g_ResWeaponDIr, "Resources/Graphics/Weapon/");
  EXPECT_EQ(g_ResDataDir, "Resources/Data/");
  EXPECT_EQ(g_ResMapDir, "Resources/Map/");
  EXPECT_EQ(g_ResWavDir, "Resources/Wav/");
  EXPECT_EQ(g_sDefaultPassWord.size(), 9u);
  EXPECT_EQ(g_sConfigFile, "./Config.ini");
  EXPECT_EQ(g_sFileJpk, "./JpkList.txt");
  EXPECT_FALSE(g_boStart);
  EXPECT_EQ(g_nDataSend, 0u);
}

// An unreadable file neither throws nor reports anything: memory keeps every value, and
// ReadConfigFile returns its defaults for the same file.
TEST_F(ConfigTest, UnreadableFileReadsLikeAMissingOne) {
  FDir.WriteUnreadable("Config.ini");
  g_sTitle = "kept";
  EXPECT_NO_THROW(LoadConfig());
  EXPECT_EQ(g_sTitle, "kept");
  EXPECT_EQ(g_nServerPort, 8800);
  EXPECT_EQ(g_sWClientPass, "418K7_p2593");
  EXPECT_TRUE(g_ErrorList.Drain().empty());  // nothing reported
  EXPECT_EQ(ReadConfigFile("Config.ini").Port, 8800);
}

// A running program reads the file again as a start reads it; one it cannot read changes nothing.
TEST_F(ConfigTest, ReloadReadsAsAStartAndAnUnreadableFileChangesNothing) {
  g_sTitle = "edited in memory";
  g_nServerPort = 9000;
  FDir.WriteFile("Config.ini", "[Setup]\r\nPort=8811\r\nWClientPass=new\r\n");
  // Reload drops the in-memory edits: Port comes from the file, and Title, absent there, goes back
  // to its initial value instead of keeping the edited text.
  ReloadConfig();
  EXPECT_EQ(g_nServerPort, 8811);
  EXPECT_EQ(g_sWClientPass, "new");
  EXPECT_EQ(g_sTitle, "Varrow微端") << "a key the file lacks takes its initial value, as at start";

  std::filesystem::remove("Config.ini");
  FDir.WriteUnreadable("Config.ini");
  // Unlike LoadConfig, a reload of an unreadable file raises, and the values read earlier stay.
  EXPECT_THROW(ReloadConfig(), EInOutError);
  EXPECT_EQ(g_nServerPort, 8811);
  EXPECT_EQ(g_sWClientPass, "new");

  std::filesystem::remove("Config.ini");
  ReloadConfig();
  EXPECT_EQ(g_nServerPort, 8800) << "no file: the defaults";
  EXPECT_EQ(g_sWClientPass, "418K7_p2593");
}

// Port text is decimal with an optional sign, or 0x/0X hex without a sign, cut to 16 bits: 70000 -
// 65536 = 4464, -1 gives 65535 and 0x10000 gives 0. Empty, partial, trailing-junk and over-long
// text leave the port unchanged.
TEST_F(ConfigTest, PortValueForms) {
  struct Case {
    std::string text;
    uint16_t port;
  } cases[] = {
      {"0x2260", 8800}, {"0X2260", 8800}, {"8801", 8801},  {"70000", 4464}, {"-1", 65535},
      {"abc", 1234},    {"", 1234},       {"0x", 1234},    {"0xZZ", 1234},  {"0x-5", 1234},
      {"-0x10", 1234},  {"+0x10", 1234},  {"12a", 1234},   {"0x10000", 0},  {"+80", 80},
      {"99999999999999999999", 1234},
  };
  for (const Case& c : cases) {
    // Starting at 1234 makes a rejected text show up as an unchanged port.
    uint16_t port = 1234;
    ParsePortValue(c.text, port);
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// Section and key names match without regard to case, and blanks around keys and values are
// trimmed, so 0x1F90 gives 8080. Keys the file lacks keep their current values, as Title shows.
TEST_F(ConfigTest, LoadsKeysAndKeepsCurrentValuesForMissingOnes) {
  FDir.WriteFile("Config.ini",
                 "[setup]\r\n"
                 "  port = 0x1F90 \r\n"
                 "SEARCHDIR=/srv/game\r\n"
                 "WClientPass=\xC3\xDC\xC2\xEB" "abc\r\n");
  g_sTitle = "kept";
  LoadConfig();
  EXPECT_EQ(g_sTitle, "kept");
  EXPECT_EQ(g_nServerPort, 8080);
  EXPECT_EQ(g_sSearchDir, "/srv/game");
  EXPECT_EQ(g_sWClientDir, "Resources");
  EXPECT_EQ(g_sWClientPass, "\xC3\xDC\xC2\xEB" "abc");  // code page 936 bytes in memory

  // A port value that fails to parse keeps the port that was read before.
  FDir.WriteFile("Config.ini", "[Setup]\r\nPort=abc\r\n");
  LoadConfig();
  EXPECT_EQ(g_nServerPort, 8080);
}

// Title, SearchDir and WClientDir are converted to code page 936 when saved. WClientPass, already
// held as such bytes, is written as it is. The bandwidth cap is not saved.
TEST_F(ConfigTest, ChineseTitleAndPasswordSurviveSaveThenLoad) {
  g_sTitle = "微端服务器";
  g_nServerPort = 9001;
  g_sSearchDir = "/srv/客户端";
  g_sWClientDir = "资源";
  g_sWClientPass = AnsiFromUtf8("密码pw");
  g_nMaxBandwidth = 500;
  SaveConfig();
  EXPECT_EQ(FDir.ReadFile("Config.ini"),
            AnsiFromUtf8("[Setup]\r\nTitle=微端服务器\r\nPort=9001\r\nSearchDir=/srv/客户端\r\n"
                         "WClientDir=资源\r\nWClientPass=密码pw\r\n"));
  // Resetting the globals first means that each value checked afterwards can only have come from
  // the file.
  ResetSharedState();
  LoadConfig();
  EXPECT_EQ(g_sTitle, "微端服务器");
  EXPECT_EQ(g_nServerPort, 9001);
  EXPECT_EQ(g_sSearchDir, "/srv/客户端");
  EXPECT_EQ(g_sWClientDir, "资源");
  EXPECT_EQ(g_sWClientPass, AnsiFromUtf8("密码pw"));
  EXPECT_EQ(g_nMaxBandwidth, 100);  // the bandwidth cap lives in memory only
}

// Setup keys already in the file are rewritten in place with their canonical spelling. Unknown
// keys and other sections stay. Missing keys are added at the end of [Setup], before the next
// section.
TEST_F(ConfigTest, SaveKeepsTheFilesOtherLines) {
  FDir.WriteFile("Config.ini", "; note\r\n[Setup]\r\nport=1\r\nExtra=x\r\n[Other]\r\nk=v\r\n");
  SaveConfig();
  EXPECT_EQ(FDir.ReadFile("Config.ini"),
            AnsiFromUtf8("; note\r\n[Setup]\r\nPort=8800\r\nExtra=x\r\nTitle=Varrow微端\r\n"
                         "SearchDir=\r\nWClientDir=Resources\r\nWClientPass=418K7_p2593\r\n"
                         "[Other]\r\nk=v\r\n"));
}

// A failed save raises EInOutError naming the path, keeps the old content and the in-memory value,
// and leaves no new file behind.
TEST_F(ConfigTest, FailedSaveRaisesAndLeavesTheOldFileWhole) {
  // A directory in the file's place: the new file cannot be renamed over it, even as root.
  std::filesystem::create_directory("Config.ini");
  FDir.WriteFile("Config.ini/keep", "old");
  g_sTitle = "new";
  try {
    SaveConfig();
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Unable to write to ./Config.ini");
  }
  EXPECT_EQ(FDir.ReadFile("Config.ini/keep"), "old");
  EXPECT_EQ(g_sTitle, "new");
  // Only the directory remains in the working directory, so the unfinished new file was removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);  // no stray file
}

// Saving through a symbolic link writes the link's target and keeps the link. A target with no
// [Setup] section keeps its own lines first and gets the section after them.
TEST_F(ConfigTest, SavesThroughLinksAndRefusesReadOnlyFiles) {
  std::filesystem::create_directory("shared");
  FDir.WriteFile("shared/Config.ini", "[Other]\r\nk=v\r\n");
  std::filesystem::create_symlink("shared/Config.ini", "Config.ini");
  g_sTitle = "linked";
  SaveConfig();
  EXPECT_TRUE(std::filesystem::is_symlink("Config.ini"));
  const std::string saved = FDir.ReadFile("shared/Config.ini");
  EXPECT_EQ(saved.rfind("[Other]\r\nk=v\r\n", 0), 0u) << saved;
  EXPECT_NE(saved.find("\r\nTitle=linked\r\n"), std::string::npos) << saved;

  FDir.WriteFile("JpkList.txt", "old\r\n");
  // With only owner read permission, SaveJpkList raises and the file keeps its old text.
  std::filesystem::permissions("JpkList.txt", std::filesystem::perms::owner_read);
  g_JpkList.SetValue("a.jpk", "pw");
  try {
    SaveJpkList();
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Unable to write to ./JpkList.txt");
  }
  EXPECT_EQ(FDir.ReadFile("JpkList.txt"), "old\r\n");
}

}  // namespace
