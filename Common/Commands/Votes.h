#pragma once

#include "Common/Commands/CommandTypes.h"

#include <bitset>
#include <memory>
#include <string>

class CEventPacketRouter;
class CSettingsMap;
class CSettingsObject;

// The command types that one side button may be given: one bit per type
// below EButtonTypeMax. The control panel reads the set as text and offers
// only the allowed functions.
class CVotes {
public:
    static constexpr size_t kVoteCount = static_cast<size_t>(EButtonTypeMax);

    // Every type allowed.
    CVotes();

    // A type of EButtonTypeMax or above (read as unsigned) stands for all
    // types.
    CVotes& VoteAye(ECommandType type_I);
    CVotes& VoteNay(ECommandType type_I);
    // False for types of EButtonTypeMax or above.
    bool GetVote(ECommandType type_I) const;
    // Keeps a type only when both sets allow it.
    CVotes& MergeVotes(const CVotes& other_I);

    // 69 characters "0" and "1", the highest type first.
    std::string Serialize() const;
    // Reads that text from the left: a short text fills the lowest types and
    // clears the rest, characters past the 69th are ignored. Any character
    // other than "0" or "1" throws std::invalid_argument and leaves the set
    // as it was.
    void Deserialize(const std::string& text_I);

    // With fewer than two monitors the display toggle (or, for the legacy
    // type, type 15) cannot be offered. The count comes from the driver
    // root; without an answer it counts as 100.
    CVotes& FixupDisplayToggle(bool legacyType_I);

    // Vote sets are never stored: the device models rebuild them.
    std::shared_ptr<CSettingsMap> ToSettings() const;
    void FromSettings(std::shared_ptr<CSettingsObject> settings_I);

    // The driver root registers itself here for the monitor-count query
    // while it lives, and clears it (null) when it goes. Main thread only.
    static void SetDriverRoot(CEventPacketRouter* root_I);

    bool operator==(const CVotes& other_I) const = default;

private:
    std::bitset<kVoteCount> mVotes;
};
