#pragma once

#include "Platform/Recording.h"

#include <string>

// Whether a recording can play to any effect on the sensor it names: a
// sensor the driver does not know, or reports its decoder drops, make a
// replay that posts nothing. Says what does not fit, naming the recording's
// line as the parser numbered it; "" when everything fits.
std::string RecordingMisfit(const plat::Recording& recording, const plat::RecordingLines& lines);
