/*
 * Tests the file helpers against real files in a fresh TempDir for each test, and the file-source
 * interface against both the operating system and TMemoryFiles. Relative paths given straight to
 * std::filesystem name the same files as FDir's own helpers, so the tests rely on the fixture's
 * folder being the working directory. On Linux a replacement close() lets a test make one close
 * fail after the file has really been closed. Two tests fork a child to change a limit or the user
 * without touching the test process, and the child reports its results in its exit status.
 */
#ifdef __linux__
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/ReadFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

#ifdef __linux__
// The next close() on this thread closes the file and then reports EIO, as a network file system
// does when it learns only then that a write failed. Every other close() is the C library's own
// (or a sanitizer's, which come first in the lookup).
namespace {
// thread_local, so a flag set by one test thread is used up only by a close() on that same thread,
// never by one that another thread makes meanwhile.
thread_local bool failNextClose = false;
}

// A definition with C linkage in the program is found before the C library's close; RTLD_NEXT then
// finds the next definition in lookup order, so the real close always runs and the descriptor is
// released whether or not a failure is faked.
extern "C" int close(int fd) {
  // Looked up once, on first use; a function-local static is initialised thread-safely.
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "close"));
  const int rc = real(fd);
  // Only a close that really succeeded is turned into a failure, and the flag is cleared first, so
  // exactly one close is affected and a test can check the flag afterwards to see that its close
  // was reached.
  if (failNextClose && rc == 0) {
    failNextClose = false;
    errno = EIO;
    return -1;
  }
  return rc;
}
#endif

namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  TempDir FDir;
};

// The old content is longer than the new, so any tail of old bytes left behind would show; mode
// 0640 must survive even though the content is replaced as a whole.
TEST_F(FileSystemTest, AtomicWriteReplacesTheWholeFileAndKeepsItsMode) {
  FDir.WriteFile("f.txt", "a much longer old content");
  fs::permissions("f.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  WriteFileAtomic("f.txt", "new");
  EXPECT_EQ(FDir.ReadFile("f.txt"), "new");
  // Masking with perms::all drops the set-id and sticky bits, so only the nine access bits are
  // compared.
  EXPECT_EQ(fs::status("f.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A file that did not exist yet, with a NUL byte in the data, which shows the content is written
  // by its length and not as a C string.
  WriteFileAtomic("created.txt", std::string("\0x", 2));
  EXPECT_EQ(FDir.ReadFile("created.txt"), std::string("\0x", 2));
  // No temporary file is left behind.
  std::vector<std::string> names = ListFiles(".");
  // ListFiles gives no order that the tests rely on, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"created.txt", "f.txt"}));
}

TEST_F(FileSystemTest, FailedAtomicWriteLeavesTheOldFileWhole) {
  FDir.WriteFile("old.txt", "old content");
  fs::create_directory("adir");
  // Failures that happen as root too: no such directory, a file where the directory should be,
  // a directory where the file should be.
  for (const std::string path : {"missing/old.txt", "old.txt/x", "adir"}) {
    try {
      WriteFileAtomic(path, "new content");
      // Reached only if no exception was thrown, which counts as a failure for every one of these
      // paths.
      ADD_FAILURE() << path;
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }
  // Each failed attempt must leave the old file, the directory and its emptiness as they were,
  // with no temporary file left in the folder.
  EXPECT_EQ(FDir.ReadFile("old.txt"), "old content");
  EXPECT_TRUE(DirectoryExists("adir"));
  EXPECT_TRUE(fs::is_empty("adir"));
  EXPECT_EQ(ListFiles("."), std::vector<std::string>{"old.txt"});
}

// A relative link target is resolved from the link's own folder: real/hop points to
// real/deeper/target.txt, and link.txt reaches it in two hops.
TEST_F(FileSystemTest, AtomicWriteThroughALinkReplacesItsTargetAndKeepsTheLink) {
  fs::create_directories("real/deeper");
  FDir.WriteFile("real/deeper/target.txt", "old");
  fs::create_symlink("deeper/target.txt", "real/hop");       // relative to the link's folder
  fs::create_symlink("real/hop", "link.txt");                // a chain of two
  // An absolute link whose target does not exist yet: the write creates the target and keeps the
  // link.
  fs::create_symlink(FDir.PathOf("real/deeper/new.txt"), "dangling.txt");
  WriteFileAtomic("link.txt", "new");
  WriteFileAtomic("dangling.txt", "made");
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_TRUE(fs::is_symlink("real/hop"));
  EXPECT_TRUE(fs::is_symlink("dangling.txt"));
  EXPECT_EQ(FDir.ReadFile("real/deeper/target.txt"), "new");
  EXPECT_EQ(FDir.ReadFile("real/deeper/new.txt"), "made");
  // The temporary file lives beside the target and is gone.
  std::vector<std::string> names = ListFiles("real/deeper");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "target.txt"}));

  // A link to itself never resolves, so the write must fail with EInOutError rather than loop.
  fs::create_symlink("loop.txt", "loop.txt");
  EXPECT_THROW(WriteFileAtomic("loop.txt", "x"), EInOutError);
}

TEST_F(FileSystemTest, ReadOnlyFileIsRefusedAndLeftUntouched) {
  // No write bit at all: refused even where the process could write anyway (root).
  FDir.WriteFile("ro.txt", "old");
  // Mode 0440 leaves no write bit for anyone.
  fs::permissions("ro.txt", fs::perms::owner_read | fs::perms::group_read);
  fs::create_symlink("ro.txt", "ro-link.txt");
  // Writing through a link to the read-only file is refused too, with the message naming the
  // link's path.
  for (const std::string path : {"ro.txt", "ro-link.txt"}) {
    try {
      WriteFileAtomic(path, "new");
      ADD_FAILURE() << path;
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }
  EXPECT_EQ(FDir.ReadFile("ro.txt"), "old");
  // The mode is unchanged and the link is still a link, not replaced by a regular file.
  EXPECT_EQ(fs::status("ro.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(fs::is_symlink("ro-link.txt"));
  std::vector<std::string> names = ListFiles(".");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ro-link.txt", "ro.txt"}));
}

// FileExists is false for a directory and DirectoryExists false for a file, and the empty path is
// neither; FileSizeOf gives -1 for a missing file; ForceDirectories makes every missing level and
// returns false when a file stands in the way or the path is empty.
TEST_F(FileSystemTest, ExistenceTestsTellFilesFromDirectories) {
  FDir.WriteFile("f", "x");
  fs::create_directory("d");
  EXPECT_TRUE(FileExists("f"));
  EXPECT_FALSE(FileExists("d"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(DirectoryExists("d"));
  EXPECT_FALSE(DirectoryExists("f"));
  EXPECT_FALSE(DirectoryExists(""));
  EXPECT_EQ(FileSizeOf("f"), 1);
  EXPECT_EQ(FileSizeOf("absent"), -1);
  EXPECT_TRUE(ForceDirectories("a/b/c"));
  EXPECT_TRUE(DirectoryExists("a/b/c"));
  EXPECT_FALSE(ForceDirectories("f/sub"));
  EXPECT_FALSE(ForceDirectories(""));
}

TEST_F(FileSystemTest, ReadAppendAndCreate) {
  EXPECT_THROW(ReadFileBytes("absent"), EInOutError);
  fs::create_directory("d");
  EXPECT_THROW(ReadFileBytes("d"), EInOutError);
  AppendFileBytes("log.txt", "a\r\n");
  AppendFileBytes("log.txt", std::string("b\0", 2));
  EXPECT_EQ(ReadFileBytes("log.txt"), std::string("a\r\nb\0", 5));
  // One buffer serves several files: each read replaces what it held.
  std::string buffer(100000, 'x');
  // The buffer starts much larger than the file, yet the result is exactly the five file bytes, so
  // the read sets the buffer's size and does not just overwrite its front.
  ReadFileInto("log.txt", buffer);
  EXPECT_EQ(buffer, std::string("a\r\nb\0", 5));
  const std::string big(200000, 'b');
  FDir.WriteFile("big.bin", big);
  // big.bin is twice the buffer's current size, so the buffer has to grow.
  ReadFileInto("big.bin", buffer);
  EXPECT_EQ(buffer, big);
  FDir.WriteFile("empty.bin", "");
  ReadFileInto("empty.bin", buffer);
  EXPECT_EQ(buffer, "");
  EXPECT_THROW(ReadFileInto("absent", buffer), EInOutError);
  // A file that reports no size (a pipe, or /proc) is read to its end all the same.
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  // Opening a FIFO blocks until its other end is opened, so the writer runs on its own thread
  // while this thread reads, and is joined once the read has returned.
  std::thread writer([&] { AppendFileBytes("pipe", big); });
  EXPECT_EQ(ReadFileBytes("pipe"), big);
  writer.join();
  EXPECT_THROW(AppendFileBytes("missing/log.txt", "x"), EInOutError);
#ifdef __linux__
  // The flag must be cleared afterwards, which proves that the append's own close was the one that
  // failed.
  failNextClose = true;
  EXPECT_THROW(AppendFileBytes("closed.txt", "c"), EInOutError) << "a failed close is a failed append";
  EXPECT_FALSE(failNextClose);
#endif
  // The file is created only when absent: log.txt already holds 5 bytes and keeps them.
  CreateEmptyFileIfMissing("empty.txt");
  EXPECT_EQ(FileSizeOf("empty.txt"), 0);
  CreateEmptyFileIfMissing("log.txt");
  EXPECT_EQ(FileSizeOf("log.txt"), 5);
  EXPECT_THROW(CreateEmptyFileIfMissing("missing/x.txt"), EInOutError);
}

// The child gets a 100-byte size limit: 60 bytes fit, and the next 60 would end at 120, so the
// kernel takes 40 and refuses the rest. Those 40 must be taken back, or the file would stand at
// 100 and the last 40 'c' bytes would neither fit nor follow the 'a's.
TEST_F(FileSystemTest, AnAppendCutShortByAFullDiskLeavesNoPartOfItBehind) {
  // A file-size limit stands for the full disk: the kernel writes what fits, then refuses.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the child.
    std::signal(SIGXFSZ, SIG_IGN);  // a refused write instead of the signal's end
    const rlimit limit{100, 100};
    // Each failure sets its own bit of the exit status; 8 means the limit could not be set.
    int failures = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 8;
    try {
      AppendFileBytes("log", std::string(60, 'a'));
    } catch (...) {
      failures |= 1;
    }
    try {
      AppendFileBytes("log", std::string(60, 'b'));
      failures |= 2;
    } catch (const EInOutError&) {
    }
    try {
      AppendFileBytes("log", std::string(40, 'c'));
    } catch (...) {
      failures |= 4;
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: first append failed, 2: the cut one succeeded, 4: the last failed";
  // The parent reads the log the child left in the same folder once the child has exited.
  EXPECT_EQ(FDir.ReadFile("log"), std::string(60, 'a') + std::string(40, 'c'));
}

// A file behind a folder the process may not search is no missing file: the lookup error says
// why. Root, whom no permission stops, looks in a child that took an unprivileged user.
TEST_F(FileSystemTest, ALookupBehindAFolderThatMayNotBeSearchedSaysPermissionDenied) {
  fs::create_directory("locked");
  FDir.WriteFile("locked/a.map", "x");
  const std::string path = FDir.Path() + "/locked/a.map";
  // An empty LookupError means nothing stops the lookup, whether the file exists or not.
  EXPECT_EQ(OsFiles().LookupError(FDir.Path() + "/absent.map"), "");
  EXPECT_EQ(OsFiles().LookupError(path), "");
  // Mode 0 takes search permission off the folder, so the file inside can no longer be reached.
  ASSERT_EQ(::chmod("locked", 0), 0);
  const auto denied = [&path] {
    return !OsFiles().Exists(path) && OsFiles().LookupError(path) == "Cannot open file " + path + ": Permission denied";
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(denied());
  } else {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // 65534 serves as an unprivileged id; the group is changed before the user, since once
    // setresuid has dropped root the process may no longer change its group.
    if (pid == 0) ::_exit(::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 && denied() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::chmod("locked", 0700);
}

// FindFileNoCase matches the name ignoring case, takes the folder with or without a trailing
// slash, returns the name as it is spelled on disk and skips directories; ListFiles likewise
// leaves out the directory Sub.wzx.
TEST_F(FileSystemTest, ListingAndCaseInsensitiveLookup) {
  fs::create_directory("Data");
  FDir.WriteFile("Data/Hum.WZX", "x");
  FDir.WriteFile("Data/hum.wzl", "x");
  fs::create_directory("Data/Sub.wzx");
  EXPECT_EQ(FindFileNoCase(OsFiles(), "Data", "hum.wzl"), "Data/hum.wzl");
  EXPECT_EQ(FindFileNoCase(OsFiles(), "Data/", "hum.wzx"), "Data/Hum.WZX");
  EXPECT_EQ(FindFileNoCase(OsFiles(), "Data", "sub.wzx"), "");  // directories are not files
  EXPECT_EQ(FindFileNoCase(OsFiles(), "Data", "absent"), "");
  EXPECT_EQ(FindFileNoCase(OsFiles(), "NoDir", "hum.wzl"), "");
  std::vector<std::string> names = ListFiles("Data");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Hum.WZX", "hum.wzl"}));
  EXPECT_TRUE(ListFiles("NoDir").empty());
}

// Both '/' and '\\' count as separators.
TEST(FilePaths, ExtractFilePathKeepsTheTrailingSeparator) {
  EXPECT_EQ(ExtractFilePath("a/b/c.txt"), "a/b/");
  EXPECT_EQ(ExtractFilePath("D:\\data\\hum.wzl"), "D:\\data\\");
  EXPECT_EQ(ExtractFilePath("c.txt"), "");
  // ExecutableDir only has to be non-empty here.
  EXPECT_FALSE(ExecutableDir().empty());
}

// A dot in a folder name does not count, and a trailing dot gives ".".
TEST(FilePaths, ExtractFileExtLooksAtTheNamePartOnly) {
  EXPECT_EQ(ExtractFileExt("a/b.c.wzl"), ".wzl");
  EXPECT_EQ(ExtractFileExt("D:\\data.d\\hum"), "");
  EXPECT_EQ(ExtractFileExt("dir.x/name"), "");
  EXPECT_EQ(ExtractFileExt("name."), ".");
}

// Both sources go through the same checks: ReadAt returns how many bytes it read, fewer near the
// end and 0 at or past it, also at the largest offset, where adding the length would wrap around.
TEST_F(FileSystemTest, FileSourcesReadAtPositionsAndShortAtTheEnd) {
  FDir.WriteFile("lib.bin", "0123456789");
  TMemoryFiles memory;
  memory.Put("lib.bin", "0123456789");
  for (const TFileSource* files : {&OsFiles(), static_cast<const TFileSource*>(&memory)}) {
    const auto f = files->Open("lib.bin");
    EXPECT_EQ(f->Size(), 10u);
    char buf[8] = {};
    EXPECT_EQ(f->ReadAt(7, buf, 8), 3u);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(f->ReadAt(10, buf, 8), 0u);
    EXPECT_EQ(f->ReadAt(~0ull, buf, 8), 0u);
    // whole starts with other content, to show that ReadWholeFile replaces it.
    std::string whole = "old";
    ReadWholeFile(*files, "lib.bin", whole);
    EXPECT_EQ(whole, "0123456789");
    EXPECT_TRUE(files->Exists("lib.bin"));
    EXPECT_FALSE(files->Exists("absent.bin"));
    EXPECT_THROW(files->Open("absent.bin"), EInOutError);
    EXPECT_THROW(ReadWholeFile(*files, "absent.bin", whole), EInOutError);
  }
}

// Folders in TMemoryFiles are only name prefixes: List gives the names directly under one, not
// those in deeper folders such as Data/Sub, and the empty folder lists the top-level names.
TEST(MemoryFiles, FoldersAreNamePrefixesAndOpenFilesKeepTheirBytes) {
  TMemoryFiles files;
  files.Put("Data/Hum.WZX", "x");
  files.Put("Data/hum.wzl", "x");
  files.Put("Data/Sub/a.wzx", "x");
  files.Put("top.txt", "x");
  std::vector<std::string> names = files.List("Data");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Hum.WZX", "hum.wzl"}));
  EXPECT_EQ(files.List(""), std::vector<std::string>{"top.txt"});
  EXPECT_EQ(FindFileNoCase(files, "Data/", "HUM.wzx"), "Data/Hum.WZX");
  EXPECT_EQ(FindFileNoCase(files, "Data", "sub"), "");

  // A file opened before Put or Remove keeps the bytes it had: its Size stays 1 after top.txt
  // grows to 6.
  const auto open = files.Open("top.txt");
  files.Put("top.txt", "longer");
  files.Remove("Data/hum.wzl");
  EXPECT_EQ(open->Size(), 1u);
  EXPECT_EQ(files.Open("top.txt")->Size(), 6u);
  EXPECT_FALSE(files.Exists("Data/hum.wzl"));
}

}  // namespace
