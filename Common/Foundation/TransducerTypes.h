#pragma once

#include <cstdint>

// Kind of pen, puck or mouse a tablet reports. The touch side only passes the
// number along and never names a model, so no enumerators are declared.
enum ETransducerType : int32_t {};
