#pragma once

#include "Common/DerazIrovud/EventPoster.h"

#include <cstdint>
#include <vector>

namespace orveltest {

// Writes down what a publisher hands it to post, and posts nothing: the
// events without their owner, each owner beside.
class CRecordingPoster : public CEventPoster {
public:
    void Post(const SPostedEvent& event_I) override
    {
        events.push_back(event_I);
        events.back().owner = 0;
        owners.push_back(event_I.owner);
    }

    std::vector<SPostedEvent> events;
    std::vector<uint32_t> owners;
};

} // namespace orveltest
