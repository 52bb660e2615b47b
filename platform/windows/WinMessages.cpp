#include "windows/WinMessages.h"

#include <cstdio>
#include <utility>

namespace zel {

namespace {

TMessageBoxSink& Sink() {
  static TMessageBoxSink sink;
  return sink;
}

}  // namespace

int MessageBox(const String& text, const String& caption, uint32_t type) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  if (Sink()) Sink()(text, caption, type);
  return IDOK;
}

TMessageBoxSink SetMessageBoxSink(TMessageBoxSink sink) { return std::exchange(Sink(), std::move(sink)); }

// The graphics layer defines the full table (the same screen size); when it
// is linked too, its definition is the one used.
__attribute__((weak)) int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    default: return 0;
  }
}

}  // namespace zel
