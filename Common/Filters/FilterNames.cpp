/*
 * Defines and instantiates the stringify name tables for EFunctorID and ETIDStatus from their list
 * macros.
 */
#include "Common/Foundation/StringifyEnumsTable.h"

#include "Common/Filters/TouchRejectionTypes.h"

ORV_NAME_TABLE(EFunctorID, ORV_EFUNCTORID_LIST)
ORV_NAME_TABLE(ETIDStatus, ORV_ETIDSTATUS_LIST)

ORV_NAME_TABLE_INSTANTIATE(EFunctorID)
ORV_NAME_TABLE_INSTANTIATE(ETIDStatus)
