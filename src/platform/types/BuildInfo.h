/*
 * Compile-time strings that describe the build, chosen by preprocessor checks. The configuration
 * follows NDEBUG. The compiler and platform strings follow the predefined compiler and
 * architecture macros, and fall back to generic values when none of them match.
 */
#pragma once
// Facts of this build shared by the version records of the libraries.

namespace KessTypes::BuildInfo {

inline constexpr const char* COMPANY = "KessVaro";
inline constexpr const char* PHASE = "Development";
inline constexpr const char* LEGAL = "Copyright (C) KessVaro. All rights reserved.";
#ifdef NDEBUG
inline constexpr const char* CONFIGURATION = "Release";
#else
inline constexpr const char* CONFIGURATION = "Debug";
#endif
#if defined(__clang__)
// The compiler's version macro is pasted onto the literal at compile time.
inline constexpr const char* COMPILER = "clang " __clang_version__;
#elif defined(__GNUC__)
inline constexpr const char* COMPILER = "gcc " __VERSION__;
#else
inline constexpr const char* COMPILER = "unknown";
#endif
#if defined(__x86_64__)
inline constexpr const char* PLATFORM = "Linux x86_64";
#elif defined(__aarch64__)
inline constexpr const char* PLATFORM = "Linux aarch64";
#else
inline constexpr const char* PLATFORM = "Linux";
#endif

}  // namespace KessTypes::BuildInfo
