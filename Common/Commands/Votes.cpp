#include "Common/Commands/Votes.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/EventPacketRouter.h"
#include "Common/Settings/SettingsMap.h"

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<CEventPacketRouter*> sDriverRoot{nullptr};

// What the monitor count is taken to be when nobody answers: enough that
// nothing is withdrawn.
constexpr uint16_t kUnknownMonitorCount = 100;

// Read as unsigned, as the command's own validity test does: anything
// outside the set stands for all types.
bool InRange(ECommandType type_I)
{
    return static_cast<uint32_t>(type_I) < CVotes::kVoteCount;
}

uint16_t AskMonitorCount()
{
    CEventPacketRouter* root = sDriverRoot.load();
    if (root == nullptr) {
        return kUnknownMonitorCount;
    }
    CEventPacket packet;
    packet.SetCommand(ECommandGet);
    packet.AddKey(EObjectIDSystemInfo);
    packet.AddKey(EParameterIDMonitorCount);
    root->ProcessEvent(packet);
    return packet.UnPackData_<uint16_t>(kUnknownMonitorCount);
}

} // namespace

CVotes::CVotes()
{
    mVotes.set();
}

CVotes& CVotes::VoteAye(ECommandType type_I)
{
    if (InRange(type_I)) {
        mVotes.set(static_cast<size_t>(type_I));
    } else {
        mVotes.set();
    }
    return *this;
}

CVotes& CVotes::VoteNay(ECommandType type_I)
{
    if (InRange(type_I)) {
        mVotes.reset(static_cast<size_t>(type_I));
    } else {
        mVotes.reset();
    }
    return *this;
}

bool CVotes::GetVote(ECommandType type_I) const
{
    return InRange(type_I) && mVotes.test(static_cast<size_t>(type_I));
}

CVotes& CVotes::MergeVotes(const CVotes& other_I)
{
    mVotes &= other_I.mVotes;
    return *this;
}

std::string CVotes::Serialize() const
{
    // bitset's own text is highest bit first, as the control panel reads it.
    return mVotes.to_string('0', '1');
}

void CVotes::Deserialize(const std::string& text_I)
{
    const std::string text = text_I.substr(0, kVoteCount);
    if (text.find_first_not_of("01") != std::string::npos) {
        throw std::invalid_argument("vote text holds a character other than 0 and 1");
    }
    // Missing high characters read as zeros; the last character is type 0.
    mVotes = std::bitset<kVoteCount>(text);
}

CVotes& CVotes::FixupDisplayToggle(bool legacyType_I)
{
    if (AskMonitorCount() < 2) {
        VoteNay(legacyType_I ? EQuimbyFree : EDisplayToggle);
    }
    return *this;
}

std::shared_ptr<CSettingsMap> CVotes::ToSettings() const
{
    return CSettingsMap::New();
}

void CVotes::FromSettings(std::shared_ptr<CSettingsObject>) {}

void CVotes::SetDriverRoot(CEventPacketRouter* root_I)
{
    sDriverRoot.store(root_I);
}
