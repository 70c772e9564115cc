/*
 * Defines the name tables of the foundation's own enumerations and of the 16-bit status codes, and
 * compiles the lookup class for each of them here. Each ORV_NAME_TABLE gives one type's Rows a
 * constant array built from that enumeration's list macro, so CStringifyEnums<T>::Init can fill
 * the map on first GetInstance. ORV_NAME_TABLE_INSTANTIATE then emits CStringifyEnums<T> and
 * EnumToString<T> for that type, so other sources can link to them with only the header.
 */
#include "Common/Foundation/StringifyEnumsTable.h"

#include "Common/Foundation/AddressingModes.h"
#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/MappingAreaTypes.h"
#include "Common/Foundation/NotificationIDs.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Foundation/RegionType.h"
#include "Common/Foundation/RequestStatus.h"
#include "Common/Foundation/TabletOrientation.h"
#include "Common/Foundation/TouchState.h"
#include "Common/Foundation/TransducerTypes.h"

// The tables of the foundation's own enumerations; the upper layers make
// theirs beside their enumerations.
ORV_NAME_TABLE(EEventIdentifier, ORV_EEVENTIDENTIFIER_LIST)
ORV_NAME_TABLE(unsigned short, ORVSTATUS_CODE_LIST)
ORV_NAME_TABLE(ECommand, ORV_ECOMMAND_LIST)
ORV_NAME_TABLE(EAddressingMode, ORV_EADDRESSINGMODE_LIST)
ORV_NAME_TABLE(ETabletOrientation, ORV_ETABLETORIENTATION_LIST)
ORV_NAME_TABLE(EInputAreaType, ORV_EINPUTAREATYPE_LIST)
ORV_NAME_TABLE(EDisplayAreaType, ORV_EDISPLAYAREATYPE_LIST)
ORV_NAME_TABLE(ENotificationID, ORV_ENOTIFICATIONID_LIST)
ORV_NAME_TABLE(ETouchState, ORV_ETOUCHSTATE_LIST)
ORV_NAME_TABLE(ERegionType, ORV_EREGIONTYPE_LIST)
ORV_NAME_TABLE(ERequestStatus, ORV_EREQUESTSTATUS_LIST)

// Transducer models are never printed on the touch side: an empty table.
template <>
std::span<const OrvEnumNames::SEnumNameRow> OrvEnumNames::SEnumNames<ETransducerType>::Rows()
{
    // With no rows, Init adds nothing: every transducer value looked up gets an empty entry and
    // comes back as "" or, with makeUpName, as "_", the type name, "_" and the number.
    return {};
}

// Each type listed needs a Rows specialisation above: ETransducerType uses the empty one written
// by hand, and unsigned short keys the status codes by their unsigned value.
ORV_NAME_TABLE_INSTANTIATE(EEventIdentifier)
ORV_NAME_TABLE_INSTANTIATE(unsigned short)
ORV_NAME_TABLE_INSTANTIATE(ECommand)
ORV_NAME_TABLE_INSTANTIATE(EAddressingMode)
ORV_NAME_TABLE_INSTANTIATE(ETransducerType)
ORV_NAME_TABLE_INSTANTIATE(ETabletOrientation)
ORV_NAME_TABLE_INSTANTIATE(EInputAreaType)
ORV_NAME_TABLE_INSTANTIATE(EDisplayAreaType)
ORV_NAME_TABLE_INSTANTIATE(ENotificationID)
ORV_NAME_TABLE_INSTANTIATE(ETouchState)
ORV_NAME_TABLE_INSTANTIATE(ERegionType)
ORV_NAME_TABLE_INSTANTIATE(ERequestStatus)
