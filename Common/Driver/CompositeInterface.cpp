#include "Common/Driver/CompositeInterface.h"

#include "Common/Foundation/OrvAssert.h"

#include <algorithm>
#include <cstdint>

uint16_t CCompositeInterface::GetNumberDataBufferSize() const
{
    ORV_ASSERT(mDataBufferSize < UINT16_MAX);
    // Never wrap a too-large size round to a small one.
    return static_cast<uint16_t>(std::min<uint32_t>(mDataBufferSize, UINT16_MAX));
}
