/*
 * Checks at compile time that two encoding table rows keep their positions.
 */
#include "Zelcharsets/Zelcharsets.h"

namespace zel {
// A row inserted earlier shifts 20932 to 33 and stops the build.
static_assert(CodePages[32].CodePage == 20932 && CodePages[40].CodePage == 65001);
}  // namespace zel
