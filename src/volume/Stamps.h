#pragma once
// The host's clock and file times as CP/M 3 time stamps, and back: a stamp
// holds the local time to the minute.

#include <cstdint>

#include "image/DirEntry.h"

namespace volume {

// The host's local time now as CP/M 3 stamps it.
image::Stamp NowStamp();
// The host's local time at `time` (seconds since 1970) as CP/M 3 stamps
// it, to the minute; and the time a stamp's local time stands for.
image::Stamp StampOfTime(std::int64_t time);
std::int64_t TimeOfStamp(image::Stamp stamp);

}  // namespace volume
