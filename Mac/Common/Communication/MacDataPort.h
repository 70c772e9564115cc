/*
 * A Mac data port that adds no members to CDataPort.
 */
#pragma once

#include "Common/Driver/DataPort.h"

class CMacDataPort : public CDataPort {
};
