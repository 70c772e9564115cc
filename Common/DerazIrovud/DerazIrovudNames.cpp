/*
 * Instantiates the name table for the multi-touch processing modes from their list macro.
 */
#include "Common/Foundation/StringifyEnumsTable.h"

#include "Common/DerazIrovud/MultiTouchProcessingModes.h"

ORV_NAME_TABLE(_OrvelMTProcessingMode, ORV_MTPROCESSINGMODE_LIST)

ORV_NAME_TABLE_INSTANTIATE(_OrvelMTProcessingMode)
