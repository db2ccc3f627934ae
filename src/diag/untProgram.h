#pragma once

// Who the program is, for everything down to the crash report (gbAppName carries the same name).
inline constexpr const char* kProgramName = "Bidlark";
inline constexpr const char* kBidlarkVersion = BIDLARK_VERSION; // "2.0.0"
inline constexpr int kBidlarkBuild = BIDLARK_BUILD;             // 63
