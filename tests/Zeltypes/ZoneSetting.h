// Sets the process time zone (TZ) for the life of a scope, and puts the
// previous one back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zeltest {

class ScopedTZ {
public:
  explicit ScopedTZ(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

private:
  std::optional<std::string> FOld;
};

}  // namespace zeltest
