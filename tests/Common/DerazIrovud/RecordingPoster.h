#pragma once

#include "Common/DerazIrovud/EventPoster.h"

#include <vector>

namespace orveltest {

// Writes down what a publisher hands it to post, and posts nothing.
class CRecordingPoster : public CEventPoster {
public:
    void Post(const SPostedEvent& event_I) override { events.push_back(event_I); }

    std::vector<SPostedEvent> events;
};

} // namespace orveltest
