#pragma once

#include "Platform/RunLoop.h"

#include <memory>
#include <utility>

namespace plat {

// A run-loop source that hands a stand-in device's queued deliveries to a
// driver, one at a time. `deliverOne(device, client)` takes the next one
// under the device's lock, calls the driver without holding it (the driver
// may close or delete its handle meanwhile) and returns false when nothing
// waited. Nothing is delivered once the device or the handle is gone.
template <typename Device, typename Client, typename DeliverOne>
std::shared_ptr<RunLoopSource> MakeDeliverySource(std::weak_ptr<Device> device, std::weak_ptr<Client> client,
                                                  DeliverOne deliverOne)
{
    return RunLoopSource::Create(
        [device = std::move(device), client = std::move(client), deliverOne = std::move(deliverOne)] {
            for (;;) {
                auto liveDevice = device.lock();
                auto liveClient = client.lock();
                if (!liveDevice || !liveClient || !deliverOne(*liveDevice, *liveClient)) {
                    return;
                }
            }
        });
}

} // namespace plat
