#include "platform/FolderInstance.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/TextFile.h"

namespace {

// Socket inodes of the listeners on `port` in one of the kernel's TCP tables, whose lines read
// "sl local_address(hex:HEXPORT) rem_address st(0A = listen) tx:rx tr:when retrnsmt uid timeout inode".
void AddListeningInodes(const std::string& table, uint16_t port, std::set<std::string>& inodes) {
  std::string text;
  try {
    ReadFileInto(table, text);
  } catch (const EInOutError&) {
    return;  // no IPv6, say
  }
  for (const std::string& line : SplitTextLines(text)) {
    char local[64] = {}, state[8] = {};
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), " %*s %63s %*s %7s %*s %*s %*s %*s %*s %lu", local, state, &inode) != 3) continue;
    const char* colon = std::strrchr(local, ':');
    if (colon && std::string(state) == "0A" && std::strtoul(colon + 1, nullptr, 16) == port && inode != 0) {
      inodes.insert("socket:[" + std::to_string(inode) + "]");
    }
  }
}

// Whether one of the process's descriptors is one of `sockets`; false when they cannot be read.
bool ProcessHoldsOneOf(const std::string& pidDir, const std::set<std::string>& sockets) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(pidDir + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path target = std::filesystem::read_symlink(it->path(), ec);
    if (!ec && sockets.count(target.string())) return true;
    ec.clear();
  }
  return false;
}

}  // namespace

bool FolderInstanceListensOn(const std::string& folder, uint16_t port) {
  std::set<std::string> sockets;
  AddListeningInodes("/proc/net/tcp", port, sockets);
  AddListeningInodes("/proc/net/tcp6", port, sockets);
  if (sockets.empty()) return false;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Not this process: it may hold the socket as a descriptor inherited from its parent.
    if (name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
    std::error_code same;
    if (std::filesystem::equivalent(it->path() / "cwd", folder, same) && ProcessHoldsOneOf(it->path().string(), sockets)) {
      return true;
    }
  }
  return false;
}
