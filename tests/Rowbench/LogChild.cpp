// Appends lines to the debug log: rwb_log_child EXE TAG COUNT, in the
// Windows root of ZEL_WINROOT, with EXE as the IDE's executable.
#include <cstdlib>
#include <string>

#include "Rowbench/RwbCfgIntf.h"
#include "Rowbench/RwbUtils.h"
#include "windows/WinFiles.h"

int main(int argc, char** argv) {
  using namespace zel;
  if (argc != 4) return 2;
  SetApplicationExeName(argv[1]);
  RwbCfgIntfInitialize();
  if (!RwbConfigurationService) return 3;
  WideString tag = TRwbUtils::Wide(argv[2]);
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i)
    TRwbUtils::AddLogMessage(tag + u" line " + TRwbUtils::Wide(std::to_string(i)) +
                             u" with some text to make the line longer than a few bytes");
  RwbConfigurationService.Reset();
  return 0;
}
