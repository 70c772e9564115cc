#pragma once

#include "Common/Foundation/OrvVariant.h"

namespace orveltest {

// A tree value as the tests reach for it, named once so that the helpers
// that offer it under their own namespace all name the same template.
template <class T>
using Value = COrvVariant<T, ThreadPolicyUnsafeAccess>;

} // namespace orveltest
