// What PlatformPosix.cpp takes from the system under it: Linux itself
// (PosixLinux.cpp) or emscripten's descriptors in a web page (PosixWeb.cpp).
#pragma once

// A failure's errno as reports and exit codes give it: Linux's numbering.
int ReportedError(int error);
