#include "Platform/Notifications.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Datagrams arrive from any process of the user.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using plat::DistributedNotificationCenter;
    const auto notice = DistributedNotificationCenter::Decode(data, size);
    if (notice) {
        // Whatever decodes encodes again to the same notice.
        const auto again = DistributedNotificationCenter::Encode(*notice);
        if (!again || DistributedNotificationCenter::Decode(again->data(), again->size()) != notice) {
            std::abort();
        }
    }
    return 0;
}
