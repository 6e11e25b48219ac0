#pragma once
// Where the process looks for DLLs: on Windows only in System32, never in the
// executable's directory, which a per-user install leaves writable by the
// user. Called first thing in both processes; nothing elsewhere.

namespace qv {

void restrictDllSearch();

}  // namespace qv
