/*
 * Answers False to every property number and leaves the caller's value and list untouched.
 */
#include "access/VqServerEnumerator.h"

namespace zel {

bool TVqServerEnumerator::SetProp(int32_t, const Variant&) { return false; }

bool TVqServerEnumerator::GetProp(int32_t, Variant&) { return false; }

void TVqServerEnumerator::GetServerList(TStrings&) {}

}  // namespace zel
