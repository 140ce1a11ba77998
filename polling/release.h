#pragma once

// Release constants, the same in every program of the system.
inline constexpr char MAIN_VERSION[] = "1.0.24";
inline constexpr char CODE_NAME[] = "CORVAN";
inline constexpr char RELEASE_DATE[] = "22 October 2013";
