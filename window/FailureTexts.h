// Private to the window layer and its tests: the texts of both failure
// reports, the message box's and the last-chance report on standard output.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// A failure's message for both reports: what() for the run-time's own
// failures, a readable text where the standard library has none (a failed
// allocation: "Out of memory").
const char* MessageOf(const std::exception& e);

// The message box's text: a full stop added when the last character sorts
// after ".".
std::string BoxMessage(std::string message);

// The last-chance report's text, "Exception <class> in module <module> at
// <address>." and the message with a full stop unless it ends in one, each
// line ended by lineEnd; handed to `put` piece by piece, so that it needs
// no heap. The page's texts for a program that never started are made from
// it too, at build time (web/page_texts.cpp).
void ReportText(const char* className, const char* module, uintptr_t address, const char* message,
                const char* lineEnd, void (*put)(const char* piece, void* context), void* context);

// The last-chance report for a failure outside the message loop, on
// standard output: ReportText's. A failed allocation shows as class
// EOutOfMemory. A lost display connection, a fatal message of the window
// system, or a failure nothing catches ends the program with this report
// and exit code 1 wherever it happens.
void ShowLastChanceReport(const std::exception& e);
