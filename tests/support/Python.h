// Python 3 as an oracle (its decimal, hashlib and codecs). The test scripts
// install python3 with every other oracle, so a missing or failing python3
// fails the test: an oracle test never passes by not running.
#pragma once

#include <string>
#include <vector>

namespace zeltest {

// Runs program (Python source) with input written to a file whose path is
// sys.argv[1], and args after it; returns what the program writes to its
// standard output, as bytes. When python3 cannot be run or the program
// fails, the test fails (with the program's standard error) and the
// result is empty.
std::string RunPython(const std::string& program, const std::string& input = std::string(),
                      const std::vector<std::string>& args = {});

// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace zeltest
