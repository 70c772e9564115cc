#pragma once

#include "Common/Commands/CommandTypes.h"
#include "Common/Commands/Votes.h"
#include "Common/Foundation/EventPacketRouter.h"

#include <memory>
#include <string>

class CEventPacket;
class CSettingsMap;
class OBJECT_KEY;

// One configurable function: what a side button, or a gesture that names a
// function, does when pressed and released. A value type: copies travel in
// frames, and value nodes hold one and hand it their packets.
class CCommand : public CEventPacketRouter {
public:
    // One set of command values.
    struct CCommandData {
        ECommandType mType = EButtonTypeMax;
        std::string mDisplayName;
        std::string mKeystrokeString;
        // A keystroke string of modifier entities only.
        std::string mModifierString;
        std::string mRunApplicationPath;
        // The on-screen control panel's identifier.
        std::string mOSCPanelID;

        bool operator==(const CCommandData& other_I) const = default;
    };

    // No command (EButtonTypeMax) in both copies; every type allowed.
    CCommand();
    CCommand(const CCommand& other_I);
    CCommand& operator=(const CCommand& other_I);
    ~CCommand() override;

    // Compares the current values only: defaults and votes do not make a
    // command different.
    bool operator==(const CCommand& other_I) const { return mData == other_I.mData; }
    bool operator!=(const CCommand& other_I) const { return !(*this == other_I); }

    // A command is a leaf.
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    // Serves the field that the packet's current key names.
    void PerformEventCommand(CEventPacket& event_IO) override;

    // The flag chooses the copy: false the current values, true the defaults.
    ECommandType GetType(bool default_I = false) const { return Data(default_I).mType; }
    std::string GetDisplayName(bool default_I = false) const { return Data(default_I).mDisplayName; }
    std::string GetKeystrokeString(bool default_I = false) const { return Data(default_I).mKeystrokeString; }
    std::string GetModifierString(bool default_I = false) const { return Data(default_I).mModifierString; }
    std::string GetRunApplicationPath(bool default_I = false) const { return Data(default_I).mRunApplicationPath; }
    std::string GetOSCPanelID(bool default_I = false) const { return Data(default_I).mOSCPanelID; }

    void SetType(ECommandType type_I, bool default_I = false) { Data(default_I).mType = type_I; }
    void SetDisplayName(const std::string& text_I, bool default_I = false) { Data(default_I).mDisplayName = text_I; }
    void SetKeystrokeString(const std::string& text_I, bool default_I = false) { Data(default_I).mKeystrokeString = text_I; }
    void SetModifierString(const std::string& text_I, bool default_I = false) { Data(default_I).mModifierString = text_I; }
    void SetRunApplicationPath(const std::string& text_I, bool default_I = false) { Data(default_I).mRunApplicationPath = text_I; }
    void SetOSCPanelID(const std::string& text_I, bool default_I = false) { Data(default_I).mOSCPanelID = text_I; }

    // Each copies one field from the defaults into the current values.
    void ResetType() { mData.mType = mDefault.mType; }
    void ResetDisplayName() { mData.mDisplayName = mDefault.mDisplayName; }
    void ResetKeystrokeString() { mData.mKeystrokeString = mDefault.mKeystrokeString; }
    void ResetModifierString() { mData.mModifierString = mDefault.mModifierString; }
    void ResetRunApplicationPath() { mData.mRunApplicationPath = mDefault.mRunApplicationPath; }
    void ResetOSCPanelID() { mData.mOSCPanelID = mDefault.mOSCPanelID; }

    void TakeDefaultsFromCurrentValues() { mDefault = mData; }
    void SetDefaults(const CCommandData& defaults_I) { mDefault = defaults_I; }
    void SetVote(const CVotes& votes_I) { mVotes = votes_I; }

    // The text the current type works on: the keystroke string (8), the
    // modifier string (9), the application path (23), the panel id (61);
    // empty for every other type.
    std::string GetData() const;
    bool ShouldHaveData() const;
    // Whether a command of the type keeps a data text at all.
    static bool TypeTakesData(ECommandType type_I) { return DataField(type_I) != nullptr; }
    bool ShouldHaveDisplayName() const;

    // A type below EButtonTypeMax (read as unsigned).
    bool IsValid() const;
    // Valid and not ENone: only such a command is carried out.
    bool IsActable() const;

    // Overlays the current values with "commandID", "commandDisplayName"
    // and "commandData"; missing or mistyped entries change nothing, and so
    // does an empty pointer.
    void ReadSettings(std::shared_ptr<CSettingsMap> settings_I);
    std::shared_ptr<CSettingsMap> SaveSettings() const;

private:
    const CCommandData& Data(bool default_I) const { return default_I ? mDefault : mData; }
    CCommandData& Data(bool default_I) { return default_I ? mDefault : mData; }
    // The field that holds a type's data text, or null.
    static std::string CCommandData::*DataField(ECommandType type_I);

    void MapType(CEventPacket& event_IO);
    void MapString(CEventPacket& event_IO, std::string CCommandData::*field_I);
    void ReportVotes(CEventPacket& event_IO) const;

    CCommandData mData;
    CCommandData mDefault;
    CVotes mVotes;
};
