#include "Zelkernel/Zelconverters.h"

namespace zel {}  // namespace zel
