// Private helpers of the digest module: the byte-order loads and stores and
// the block buffering of the shared primitives, under their short names.
#pragma once

#include "crypto/Blocks.h"
#include "crypto/Bytes.h"

namespace zel {

using crypto::BufferBlocks;
using crypto::LoadBE32;
using crypto::LoadBE64;
using crypto::LoadLE32;
using crypto::LoadLE64;
using crypto::PadToLength;
using crypto::StoreBE32;
using crypto::StoreBE64;
using crypto::StoreLE32;
using crypto::StoreLE64;

}  // namespace zel
