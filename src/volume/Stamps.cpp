/*
 * Converts through the C library's broken-down local time, so results depend on the host's time
 * zone; cpm:: packs and unpacks the stamps.
 */
#include "volume/Stamps.h"

#include <ctime>

#include "cpm/Cpm3.h"

namespace volume {

image::Stamp NowStamp() { return StampOfTime(std::time(nullptr)); }

image::Stamp StampOfTime(std::int64_t time) {
  const auto seconds = static_cast<std::time_t>(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return cpm::StampOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
}

std::int64_t TimeOfStamp(image::Stamp stamp) {
  const cpm::LocalTime time = cpm::TimeOf(stamp);
  // Zeroed, so the seconds stay 0: 12:34:56 stamped comes back as 12:34:00.
  std::tm local{};
  local.tm_year = time.Year - 1900;
  local.tm_mon = time.Month - 1;
  local.tm_mday = time.Day;
  local.tm_hour = time.Hour;
  local.tm_min = time.Minute;
  local.tm_isdst = -1;  // as the calendar has it on that day
  return std::mktime(&local);
}

}  // namespace volume
