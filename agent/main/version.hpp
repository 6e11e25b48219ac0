/*
 * Compile-time constants: the version text, a port number and the OS name.
 */
#pragma once

namespace qv {

inline constexpr const char* kVersion = "1.0.0";
inline constexpr int kPort = 17890;
#ifdef _WIN32
inline constexpr const char* kOS = "windows";
#else
inline constexpr const char* kOS = "linux";
#endif

}  // namespace qv
