#pragma once

#include "Common/Commands/Votes.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/EventPacketRouter.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace orveltest {

// The vote text with the given types allowed: character 0 is type 68.
inline std::string VoteText(std::initializer_list<int> allowed)
{
    std::string text(69, '0');
    for (int type : allowed) {
        text[68 - type] = '1';
    }
    return text;
}

// A driver root that answers the monitor-count query with what a test
// sets, and registers itself with the vote sets while it lives.
class FakeDriverRoot : public CEventPacketRouter {
public:
    FakeDriverRoot() { CVotes::SetDriverRoot(this); }
    ~FakeDriverRoot() override { CVotes::SetDriverRoot(nullptr); }

    CEventPacketRouter* GetChild(const OBJECT_KEY& key) override
    {
        return key.Identifier() == EObjectIDSystemInfo ? &mSystemInfo : nullptr;
    }
    void PerformEventCommand(CEventPacket& event) override { event.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND); }

    // No value: the query comes back without data.
    std::optional<uint16_t> monitors = 1;
    // Answer with a 32-bit number instead (a malformed answer).
    bool wideAnswer = false;
    int queries = 0;

private:
    class SystemInfo : public CEventPacketRouter {
    public:
        explicit SystemInfo(FakeDriverRoot& root) : mRoot(root) {}
        CEventPacketRouter* GetChild(const OBJECT_KEY&) override { return nullptr; }
        void PerformEventCommand(CEventPacket& event) override
        {
            ++mRoot.queries;
            if (event.CurrentKey()->Identifier() != EParameterIDMonitorCount || event.Command() != ECommandGet ||
                !mRoot.monitors) {
                return;
            }
            if (mRoot.wideAnswer) {
                event.PackData_(static_cast<uint32_t>(*mRoot.monitors));
            } else {
                event.PackData_(*mRoot.monitors);
            }
        }

    private:
        FakeDriverRoot& mRoot;
    };

    SystemInfo mSystemInfo{*this};
};

} // namespace orveltest
