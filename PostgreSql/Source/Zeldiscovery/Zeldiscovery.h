// The PostgreSQL server enumerator. It looks for no servers: GetServerList
// leaves the list it is given as it is.
#pragma once

#include "access/VqServerEnumerator.h"

namespace zel {

class TZeldiscovery : public TVqServerEnumerator {
public:
  TZeldiscovery() = default;

  void GetServerList(TStrings& list) override;
};

}  // namespace zel
