/*
 * Runs a Python program as a child process on files in a fresh temporary folder and collects its
 * standard output through a pipe. Standard error goes to a file, so it can be quoted when the exit
 * status is not zero. The folder is removed on success and failure alike.
 */
#include "support/Python.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zeltest {

namespace {

std::string ShellQuoted(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds \' and reopens
  // them: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

std::string RunPython(const std::string& program, const std::string& input,
                      const std::vector<std::string>& args) {
  char dir[] = "/tmp/zel_python_XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "no temporary folder for the Python oracle";
    return std::string();
  }
  const std::string script = std::string(dir) + "/oracle.py", in = std::string(dir) + "/input",
                    err = std::string(dir) + "/stderr";
  // The unnamed streams close at the end of their statements, so both files are complete before
  // python3 starts.
  std::ofstream(script, std::ios::binary) << program;
  std::ofstream(in, std::ios::binary) << input;
  std::string command = "python3 " + ShellQuoted(script) + " " + ShellQuoted(in);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  command += " 2>" + ShellQuoted(err);

  std::string out;
  // Stays -1 when popen fails, which leads into the failure branch below.
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    status = pclose(pipe);
  }
  if (status != 0) {
    // The shell exits with 127 when it cannot find the command.
    const bool missing = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 127;
    ADD_FAILURE() << (missing ? "python3 is not installed (scripts/test installs it)"
                              : "the Python oracle failed (status " + std::to_string(status) + ")")
                  << ":\n"
                  << ReadFile(err);
    out.clear();
  }
  // rmdir needs an empty folder, so the files go first.
  for (const std::string& p : {script, in, err}) unlink(p.c_str());
  rmdir(dir);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final newline adds no empty line: "a\n" gives one line, "a\n\n" gives two.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace zeltest
