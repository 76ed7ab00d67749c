/*
 * Runs a built program as a child process for tests and collects its output. The constructor
 * spawns it with standard output and error on one pipe. A reader thread splits the pipe's bytes
 * into lines in FLines, guarded by FLock and announced through FChanged, until it sets FEnded.
 * WaitForLine and Lines read that state. Running, Wait and Signal poll and reap the child, caching
 * its status in FStatus, and the destructor kills a child that is still running and then joins the
 * reader.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/FileSystem.h"

extern char** environ;

// NUVO_BUILD_DIR, when set and non-empty, replaces the test executable's directory.
std::string BuiltProgram(const std::string& name) {
  const char* dir = std::getenv("NUVO_BUILD_DIR");
  return (dir && *dir ? std::string(dir) : ExecutableDir()) + "/" + name;
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workDir) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of any program started by exec. The copies placed on
  // descriptors 1 and 2 do not carry the flag, so only they reach the child.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  // The child starts with no blocked signals and every signal at its default action, whatever the
  // test process blocks or ignores.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  const int rc = posix_spawn(&FPid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops its write end so that the reader sees end of file once the child's copies
  // close.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    FPid = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  FReader = std::thread([this, fd = fds[0]] { ReadOutput(fd); });
}

TChildProcess::~TChildProcess() {
  if (Running()) {
    kill(FPid, SIGKILL);
    Wait(std::chrono::seconds(30));
  }
  if (FReader.joinable()) FReader.join();
}

// Reads until end of file or an error other than EINTR. After each chunk, complete lines are moved
// into FLines without their newline. A last unterminated piece becomes one more line before FEnded
// is set.
void TChildProcess::ReadOutput(int fd) {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    size_t end;
    std::lock_guard hold(FLock);
    while ((end = pending.find('\n')) != std::string::npos) {
      FLines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    FChanged.notify_all();
  }
  close(fd);
  std::lock_guard hold(FLock);
  if (!pending.empty()) FLines.push_back(pending);
  FEnded = true;
  FChanged.notify_all();
}

// Scans FLines from index from and returns the first match. i carries over between wakeups, so
// each line is tested once. It gives up once output has ended with no match, or when the deadline
// passes with no unscanned lines left.
std::optional<std::string> TChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match,
                                                      std::chrono::milliseconds timeout, size_t from) {
  std::unique_lock hold(FLock);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (size_t i = from;;) {
    for (; i < FLines.size(); ++i) {
      if (match(FLines[i])) return FLines[i];
    }
    if (FEnded) return std::nullopt;
    if (FChanged.wait_until(hold, deadline) == std::cv_status::timeout && i == FLines.size()) return std::nullopt;
  }
}

std::vector<std::string> TChildProcess::Lines() const {
  std::lock_guard hold(FLock);
  return FLines;
}

std::string TChildProcess::Output() const {
  std::string all;
  for (const std::string& line : Lines()) all += line + "\n";
  return all;
}

void TChildProcess::Signal(int sig) {
  if (Running()) kill(FPid, sig);
}

// Reaps the child without blocking and caches its status: the exit code, or 128 plus the signal
// number, so SIGKILL gives 137. A waitpid error also reports not running, with no status stored.
bool TChildProcess::Running() {
  if (FStatus || FPid < 0) return false;
  int raw = 0;
  const pid_t r = waitpid(FPid, &raw, WNOHANG);
  if (r == FPid) {
    FStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }
  return r == 0;
}

// Polls every 10 ms. nullopt means the deadline passed, or that no status could be read.
std::optional<int> TChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return FStatus;
}

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir, std::chrono::milliseconds timeout) {
  TRunResult result;
  TChildProcess child(program, args, workDir);
  result.Status = child.Wait(timeout).value_or(-1);
  // A matcher that never succeeds waits, up to 5 seconds, for the reader to reach the end of the
  // output, so Lines holds everything. A timed-out child gets Status -1 and is killed when child
  // goes out of scope.
  child.WaitForLine([](const std::string&) { return false; }, std::chrono::seconds(5));  // output to its end
  result.Lines = child.Lines();
  return result;
}
