/*
 * Holds one configurable function as a type plus data texts, keeps a current copy and a default
 * copy of them, and serves them to event packets and preference maps. The type decides which of
 * four string fields carries the data text. DataField maps a type to a member pointer, and
 * GetData, ShouldHaveData, ReadSettings and SaveSettings all go through it, so a new type that
 * carries data needs only an entry there. Packets are routed by their current key to MapType,
 * MapString or ReportVotes, and Set requests fall back to the default copy.
 */
#include "Common/Commands/Command.h"

#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Settings/SettingsMap.h"

namespace {

// The unnamed type that opens an on-screen control panel.
constexpr ECommandType kOSCPanelType = static_cast<ECommandType>(61);

} // namespace

CCommand::CCommand() = default;

// The router base holds nothing worth copying.
CCommand::CCommand(const CCommand& other_I)
    : CEventPacketRouter(), mData(other_I.mData), mDefault(other_I.mDefault), mVotes(other_I.mVotes)
{
}

// The router base part of the target is left as it is, matching the copy constructor.
CCommand& CCommand::operator=(const CCommand& other_I)
{
    mData = other_I.mData;
    mDefault = other_I.mDefault;
    mVotes = other_I.mVotes;
    return *this;
}

CCommand::~CCommand() = default;

CEventPacketRouter* CCommand::GetChild(const OBJECT_KEY&)
{
    return nullptr;
}

// Only these four types have a field; every other type, ENone and EButtonTypeMax included, yields
// null. Example: EModifiers (9) gives mModifierString.
std::string CCommand::CCommandData::*CCommand::DataField(ECommandType type_I)
{
    if (type_I == EKeystrokes) {
        return &CCommandData::mKeystrokeString;
    }
    if (type_I == EModifiers) {
        return &CCommandData::mModifierString;
    }
    if (type_I == ERunApplication) {
        return &CCommandData::mRunApplicationPath;
    }
    if (type_I == kOSCPanelType) {
        return &CCommandData::mOSCPanelID;
    }
    return nullptr;
}

std::string CCommand::GetData() const
{
    // For a type with no field the result is empty, never the display name or another text.
    std::string CCommandData::*field = DataField(mData.mType);
    return field ? mData.*field : std::string();
}

bool CCommand::ShouldHaveData() const
{
    return DataField(mData.mType) != nullptr;
}

bool CCommand::ShouldHaveDisplayName() const
{
    return mData.mType == EKeystrokes;
}

bool CCommand::IsValid() const
{
    // The cast to unsigned turns a negative type such as -1 into a large number, so it counts as
    // invalid; EButtonTypeMax (69) itself and the group values from 1000 up are invalid too.
    return static_cast<uint32_t>(mData.mType) < static_cast<uint32_t>(EButtonTypeMax);
}

bool CCommand::IsActable() const
{
    return IsValid() && mData.mType != ENone;
}

void CCommand::ReadSettings(std::shared_ptr<CSettingsMap> settings_I)
{
    if (!settings_I) {
        return;
    }
    const CSettingsMap& map = *settings_I;
    // Old files may hold the number as text.
    mData.mType = OrvVariantTraits<ECommandType>::ReadEntry(map, "commandID", mData.mType);
    mData.mDisplayName = map.StringForKeyWithDefault("commandDisplayName", mData.mDisplayName);
    // The data text belongs to the field that the type just read names.
    const std::string data = map.StringForKeyWithDefault("commandData", GetData());
    if (std::string CCommandData::*field = DataField(mData.mType)) {
        mData.*field = data;
    }
}

std::shared_ptr<CSettingsMap> CCommand::SaveSettings() const
{
    auto map = CSettingsMap::New();
    // The type is always written, even EButtonTypeMax. The display name and data are written only
    // when not empty, so ReadSettings on the result keeps whatever the target already held for
    // them.
    map->SetKeyAndInteger("commandID", static_cast<int64_t>(mData.mType));
    if (!mData.mDisplayName.empty()) {
        map->SetKeyAndString("commandDisplayName", mData.mDisplayName);
    }
    const std::string data = GetData();
    if (!data.empty()) {
        map->SetKeyAndString("commandData", data);
    }
    return map;
}

void CCommand::PerformEventCommand(CEventPacket& event_IO)
{
    // The application-run name and the keyboard-shortcut name both map onto the single
    // mDisplayName field.
    switch (event_IO.CurrentKey()->Identifier()) {
    case EParameterIDFunction:
        MapType(event_IO);
        break;
    case EParameterIDModifierType:
        MapString(event_IO, &CCommandData::mModifierString);
        break;
    case EParameterIDKeystrokeString:
        MapString(event_IO, &CCommandData::mKeystrokeString);
        break;
    case EParameterIDRunableString:
        MapString(event_IO, &CCommandData::mRunApplicationPath);
        break;
    case EParameterIDApplicationRunNameString:
    case EParameterIDKeyboardShortcutNameString:
        MapString(event_IO, &CCommandData::mDisplayName);
        break;
    case EParameterIDPanelString:
        MapString(event_IO, &CCommandData::mOSCPanelID);
        break;
    case EParameterIDButtonVotes:
        ReportVotes(event_IO);
        break;
    default:
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        break;
    }
}

// The type travels as an unsigned 32-bit number. Data missing or of the
// wrong size leaves the type as it was.
void CCommand::MapType(CEventPacket& event_IO)
{
    uint32_t type = static_cast<uint32_t>(mData.mType);
    event_IO.MapToData_(type, static_cast<uint32_t>(mDefault.mType));
    // The cast back accepts any 32-bit value, so a type past EButtonTypeMax can be stored here and
    // then fails IsValid.
    mData.mType = static_cast<ECommandType>(type);
}

// A Set without text puts the default back.
void CCommand::MapString(CEventPacket& event_IO, std::string CCommandData::*field_I)
{
    // Get and GetDefault pack the text. Set unpacks it with the default copy's field as the
    // fallback and always reports success.
    switch (event_IO.Command()) {
    case ECommandGet:
        event_IO.PackString(mData.*field_I);
        break;
    case ECommandSet:
        mData.*field_I = event_IO.UnPackString(mDefault.*field_I);
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        break;
    case ECommandGetDefault:
        event_IO.PackString(mDefault.*field_I);
        break;
    default:
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        break;
    }
}

// The current type is always offered, so the panel can show it; "no
// command" is no type to offer. The stored set stays as it is.
void CCommand::ReportVotes(CEventPacket& event_IO) const
{
    if (event_IO.Command() != ECommandGet) {
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        return;
    }
    CVotes votes = mVotes;
    // IsValid keeps a type at or past EButtonTypeMax out of the votes; ENone passes IsValid and is
    // added.
    if (IsValid()) {
        votes.VoteAye(mData.mType);
    }
    votes.FixupDisplayToggle(false);
    event_IO.PackString(votes.Serialize());
}
