#pragma once

// The release every program of the system shows in its start banner.
inline constexpr const char* MAIN_VERSION = "1.0.24";
inline constexpr const char* CODE_NAME = "CORVAN";
inline constexpr const char* RELEASE_DATE = "22 October 2013";
