#pragma once
// The local date and time as the user's clock shows them, for log entries.

namespace qv {

struct LocalTime {
  int year, month, day, hour, min, sec;
};

LocalTime localNow();

}  // namespace qv
