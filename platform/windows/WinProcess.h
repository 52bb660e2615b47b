// Starting a program and waiting for it, for callers that would create a
// Windows process. The program is a Windows path inside the root
// (WinFiles.h); its arguments travel as an argument vector, never through a
// shell or a command-line text, so no argument can change what runs.
#pragma once

#include <vector>

#include "rtl/Types.h"

namespace zel {

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;

// Runs the program with the arguments (argv[0] is the program's Windows
// path), waits for it without a time limit and gives its exit code; -1 when
// it cannot be started or does not end normally. The show state is accepted
// for the callers' sake; nothing here has a window.
int RunProcessAndWait(const String& program, const std::vector<String>& arguments, int showState);

}  // namespace zel
