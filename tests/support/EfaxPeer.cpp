/*
 * Runs outside programs from a test and compares fax page images. Spawn hands back a pid that goes
 * to Poll or Wait, which collect the exit status through waitpid; once either has reported the
 * end, that pid is spent. SameBelowHeader works on images alone.
 */
#include "EfaxPeer.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace corvane::test::efax {

using namespace std::chrono_literals;

pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of 1: the actions run in order, so stderr then joins the log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int Poll(pid_t pid, bool* ended) {
  int status = 0;
  *ended = waitpid(pid, &status, WNOHANG) == pid;
  return *ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Wait(pid_t pid, std::chrono::seconds timeout, bool spin) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    bool ended = false;
    const int status = Poll(pid, &ended);
    if (ended) return status;
    if (spin)
      Spin(50ms);
    else
      std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  int status = 0;
  // SIGKILL only ends the child; this blocking wait reaps it, so no zombie stays behind.
  waitpid(pid, &status, 0);
  return -1;
}

// A dangling symbolic link counts as existing, since lstat does not follow it.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool SameBelowHeader(tiff::TZtGraphic& sent, tiff::TZtGraphic& got, int maxShift, int headerRows, int* shift) {
  if (sent.GetWidth() != got.GetWidth()) return false;
  const size_t bytes = size_t(sent.GetWidth() + 7) / 8;
  for (int s = 0; s <= maxShift; ++s) {
    if (got.GetHeight() < sent.GetHeight() + s || got.GetHeight() > sent.GetHeight() + s + maxShift) continue;
    bool same = true;
    // With headerRows 40 and shift 25 the comparison starts at sent row 15, which lies at received
    // row 40, the first one below the header.
    for (int r = std::max(0, headerRows - s); same && r < sent.GetHeight(); ++r)
      same = std::memcmp(sent.GetScanLine(r), got.GetScanLine(r + s), bytes) == 0;
    if (!same) continue;
    if (shift) *shift = s;
    return true;
  }
  return false;
}

}  // namespace corvane::test::efax
