#include "Common/Commands/OrvVariantCommandTypes.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"

#include <stdexcept>
#include <utility>

// ---- Command nodes ----------------------------------------------------------------

template <>
void COrvVariant<CCommand, ThreadPolicySemaphore>::PerformEventCommand(CEventPacket& event_IO)
{
    if (event_IO.CurrentKey()->Identifier() == EParameterIDName) {
        if (event_IO.Command() == ECommandGet || event_IO.Command() == ECommandGetDefault) {
            event_IO.PackString(GetName());
        } else {
            event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        }
        return;
    }

    // The command serves the packet on a private copy, so no other thread
    // ever sees a half-changed command; the copy is stored in one go, and
    // only when it differs.
    CCommand command = GetVal();
    command.PerformEventCommand(event_IO);
    if (event_IO.Status() == ORVSTATUS_SUCCESS && event_IO.Command() == ECommandSet && command != GetVal()) {
        SetVal(std::move(command));
    }
}

template <>
void COrvVariant<CCommand, ThreadPolicySemaphore>::DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    if (!SettingPresent(map_I)) {
        return;
    }
    CCommand command = ValFromSettings(map_I);
    command.TakeDefaultsFromCurrentValues();
    SetValAndDefault(std::move(command));
}

// ---- Vote-table nodes ---------------------------------------------------------------

template <>
void COrvVariant<CVotes, ThreadPolicySemaphore>::PerformEventCommand(CEventPacket& event_IO)
{
    if (!OrvVariantDetail::IsValueCommand(event_IO.Command())) {
        PerformTemplateCommand(event_IO);
        return;
    }

    if (!TakesCurrentKey(event_IO)) {
        return;
    }
    if (event_IO.Command() == ECommandGetDefault) {
        event_IO.PackString(std::string());
        return;
    }
    if (event_IO.Command() == ECommandGet) {
        // Offered to the panel as the displays allow now.
        CVotes votes = GetVal();
        votes.FixupDisplayToggle(false);
        event_IO.PackString(votes.Serialize());
        return;
    }

    // Text that is no vote table leaves the table alone and tells nobody.
    std::string text;
    if (!OrvVariantDetail::UnpackSetText(event_IO, text)) {
        return;
    }
    CVotes votes;
    try {
        votes.Deserialize(text);
    } catch (const std::invalid_argument&) {
        event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
        return;
    }
    SetVal(votes);
}
