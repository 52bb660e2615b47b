#include "Zelmessages/Zelmessages.h"

// The texts are constants of the header; this unit gives the module its
// library so that its users link against it as they would any other.
namespace zel {
static_assert(sizeof(ZelMessageTexts) / sizeof(ZelMessageTexts[0]) == 23);
}  // namespace zel
