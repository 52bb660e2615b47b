#include "Zeldiscovery/Zeldiscovery.h"

namespace zel {

void TZeldiscovery::GetServerList(TStrings&) {
  // Nothing is added and nothing removed.
}

}  // namespace zel
