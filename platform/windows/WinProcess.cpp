/*
 * Maps a Windows path to a host path, spawns the program there with this process's environment,
 * and blocks until the child has been reaped.
 */
#include "windows/WinProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "rtl/Exceptions.h"
#include "windows/WinFiles.h"

extern char** environ;

namespace zel {

int RunProcessAndWait(const String& program, const std::vector<String>& arguments, int showState) {
  (void)showState;
  String host;
  try {
    host = WinPathToHost(program);
  } catch (const Exception&) {
    return -1;
  }
  std::vector<char*> argv;
  String argv0 = program;
  argv.push_back(argv0.data());
  // argv holds pointers into these copies, so they must stay alive and unchanged until posix_spawn
  // has returned.
  std::vector<String> args = arguments;
  for (String& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace zel
