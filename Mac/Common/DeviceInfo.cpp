/*
 * Formats a device record's five numbers as one line of text, bounded by a fixed buffer.
 */
#include "Mac/Common/DeviceInfo.h"

#include <cstdio>

std::string DeviceInfoCopyDescription(const DeviceInfo& info_I)
{
    // The literal text plus five values of at most ten digits each stays under 160 characters, so
    // nothing is cut.
    char text[160];
    std::snprintf(text, sizeof text,
                  "Vendor ID = %u; Product ID = %u; Location ID = %u; Primary Usage = %u Primary Usage Page = %u\n",
                  info_I.vendorID, info_I.productID, info_I.locationID, info_I.usage, info_I.usagePage);
    return text;
}
