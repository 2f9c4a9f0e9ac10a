// What PlatformPosix.cpp takes from the system under it: Linux itself
// (PosixLinux.cpp). (A web page has a part of its own, PlatformWeb.cpp.)
#pragma once

// A failure's errno as reports and exit codes give it: Linux's numbering.
int ReportedError(int error);
