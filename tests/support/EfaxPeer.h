// Shared by the efax tests: efax and the corvane tool as child processes,
// and the comparison of a page that efax sent with its source.
#pragma once

#include <corvane/tiff/UnitZtTiff.h>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::test::efax {

// Starts a program with its output (both streams) in the file log; -1 when
// it cannot be started.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log);
// The exit status once the child has ended, -1 while it runs (or when it
// did not exit normally; *ended tells the two apart).
int Poll(pid_t pid, bool* ended);
// Waits for a child; -1 when it did not end in time (it is then killed).
// The event loop runs meanwhile when spin is set (the exchange of this
// process must go on working).
int Wait(pid_t pid, std::chrono::seconds timeout, bool spin = false);
bool Exists(const std::string& path);

// efax puts its header line (and blank rows) above a page it sends, which
// moves the page down and may cover its top rows; and it reads a TIFF strip
// that does not end in RTC on into the bytes that follow it in the file,
// which arrive as a few rows of noise below the page. True when the
// received page holds every row of the sent one at one shift of at most
// maxShift rows, apart from the sent rows that end up under the first
// headerRows rows of the received page, with at most maxShift rows below
// them. *shift gets the shift found.
bool SameBelowHeader(tiff::TZtGraphic& sent, tiff::TZtGraphic& got, int maxShift, int headerRows,
                     int* shift = nullptr);

}  // namespace corvane::test::efax
