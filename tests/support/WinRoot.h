// A throwaway Windows root (ZEL_WINROOT) for tests of the Windows stand-ins
// and the programs on them, with helpers to seed and read files and to run
// shell commands.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zel::test {

class TWinRoot {
public:
  TWinRoot() {
    char tmpl[] = "/tmp/zel-winroot-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    FDir = tmpl;
    const char* old = getenv("ZEL_WINROOT");
    if (old) FOld = old, FHadOld = true;
    setenv("ZEL_WINROOT", FDir.c_str(), 1);
  }
  ~TWinRoot() {
    if (FHadOld)
      setenv("ZEL_WINROOT", FOld.c_str(), 1);
    else
      unsetenv("ZEL_WINROOT");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  TWinRoot(const TWinRoot&) = delete;
  TWinRoot& operator=(const TWinRoot&) = delete;

  const std::string& Dir() const { return FDir; }
  // A path relative to the root ("C/Program Files/x"), created with its folders.
  std::string Put(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(FDir) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string Get(const std::string& rel) const {
    return ReadFile((std::filesystem::path(FDir) / rel).string());
  }
  bool Has(const std::string& rel) const {
    return std::filesystem::exists(std::filesystem::path(FDir) / rel);
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  std::string FDir, FOld;
  bool FHadOld = false;
};

// Runs a shell command; its exit status, with its stdout in out when given.
inline int RunShell(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace zel::test
