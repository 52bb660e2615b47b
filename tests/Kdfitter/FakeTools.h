// Stand-ins for the assembly-cache tools: shell scripts that append their
// path in the root ("C/SDK/Bin/GacUtil.exe") and argv to $ZEL_WINROOT/tools.log and exit 0, or exit 3 when
// its path or an argument contains the text in $FAKE_TOOL_FAIL_ON.
#pragma once

#include <sys/stat.h>

#include <string>

#include "support/WinRoot.h"

namespace zel::test {

inline void PutFakeTool(const TWinRoot& root, const std::string& rel) {
  const std::string script =
      "#!/bin/sh\n"
      "{ printf '%s' \"${0#$ZEL_WINROOT/}\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> "
      "\"$ZEL_WINROOT/tools.log\"\n"
      "if [ -n \"$FAKE_TOOL_FAIL_ON\" ]; then for a in \"$0\" \"$@\"; do case \"$a\" in "
      "*\"$FAKE_TOOL_FAIL_ON\"*) "
      "exit 3;; "
      "esac; done; fi\n"
      "exit 0\n";
  std::string path = root.Put(rel, script);
  chmod(path.c_str(), 0755);
}

inline std::string ToolLog(const TWinRoot& root) {
  return root.Has("tools.log") ? root.Get("tools.log") : "";
}

}  // namespace zel::test
