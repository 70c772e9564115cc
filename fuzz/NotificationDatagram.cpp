#include "Platform/Notifications.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Datagrams arrive from any process of the user.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("NotificationDatagram");
    using plat::DistributedNotificationCenter;
    const auto notice = DistributedNotificationCenter::Decode(data, size);
    if (notice) {
        // Whatever decodes encodes again, and that encoding reads back to
        // itself. Bytes are compared, not values: a NaN equals no value.
        const auto again = DistributedNotificationCenter::Encode(*notice);
        if (!again) {
            std::abort();
        }
        const auto reread = DistributedNotificationCenter::Decode(again->data(), again->size());
        const auto twice = reread ? DistributedNotificationCenter::Encode(*reread) : decltype(again)();
        if (!twice || *twice != *again) {
            std::abort();
        }
    }
    return 0;
}
