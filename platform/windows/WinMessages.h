// Message boxes and screen metrics for programs without a desktop: a message
// box is written to stderr ("caption: text") and handed to a sink that tests
// may install; it answers IDOK. The primary screen is 1024 x 768 pixels.
#pragma once

#include <cstdint>
#include <functional>

#include "rtl/Types.h"

namespace zel {

inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_ICONWARNING = 0x00000030;
inline constexpr int IDOK = 1;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

using TMessageBoxSink = std::function<void(const String& text, const String& caption, uint32_t type)>;

int MessageBox(const String& text, const String& caption, uint32_t type);
// Replaces the sink (an empty one removes it); returns the previous one.
TMessageBoxSink SetMessageBoxSink(TMessageBoxSink sink);

int GetSystemMetrics(int index);

}  // namespace zel
