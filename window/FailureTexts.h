// Private to the window layer and its tests: the texts of both failure
// reports, the message box's and the last-chance report on standard output.
#pragma once

#include <exception>
#include <string>

// A failure's message for both reports: what() for the run-time's own
// failures, a readable text where the standard library has none (a failed
// allocation: "Out of memory").
const char* MessageOf(const std::exception& e);

// The message box's text: a full stop added when the last character sorts
// after ".".
std::string BoxMessage(std::string message);

// What the last-chance report adds after a message: a full stop, unless it
// ends in one. Nothing to free, so the report needs no heap for it.
const char* ReportFullStop(const char* message);

// The last-chance report for a failure outside the message loop, on
// standard output: "Exception <class> in module <module> at <address>." and
// the message line. A failed allocation shows as class EOutOfMemory. A lost
// display connection, a fatal message of the window system, or a failure
// nothing catches ends the program with this report and exit code 1
// wherever it happens.
void ShowLastChanceReport(const std::exception& e);
