#include <windows.h>

#include "agent/main/clock.hpp"

namespace qv {

// The system's own local time: the C runtime's localtime would follow a
// POSIX-style TZ variable where one is set, unlike the clock the user sees.
LocalTime localNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace qv
