// Serialized events are outside bytes: any input is an event or refused,
// never a crash; what is read keeps its bytes and formats to a log line.
#include "Platform/EventSink.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto event = plat::SystemEvent::CreateFromData(std::span<const uint8_t>(data, size));
    if (event) {
        if (event->Raw().size() != size) {
            std::abort();
        }
        plat::PostedEvent posted;
        posted.event = *event;
        if (plat::EventLogLine(posted).empty()) {
            std::abort();
        }
    }
    return 0;
}
