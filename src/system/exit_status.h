// Every status the program ends with, in one place, so that each stage can
// name the status its failure means without reaching up to the program.
// They follow sysexits(3) where it has a word for the failure.
#pragma once

namespace netsize {

// The fatal stop: an internal check failed (the program's own fault).
inline constexpr int kPanicExitStatus = 2;
// Any input the program does not accept (EX_USAGE).
inline constexpr int kUsageExitStatus = 64;
// Input data that are not accepted (EX_DATAERR).
inline constexpr int kDataErrorExitStatus = 65;
// A run that has no result, no candidate with a positive weight: the data
// are what no candidate reproduces, so it is the data's status, EX_DATAERR.
inline constexpr int kNoResultExitStatus = 65;
// An input file that cannot be read (EX_NOINPUT).
inline constexpr int kNoInputExitStatus = 66;
// The system refused memory or a thread (EX_OSERR).
inline constexpr int kSystemErrorExitStatus = 71;
// An output could not be written (EX_IOERR).
inline constexpr int kOutputErrorExitStatus = 74;
// A run towards --target-error that stopped short of it (a limit, memory,
// or islands too uneven to vouch for their error): its results are
// written, as the best so far, but it did not do what was asked, so it
// ends with EX_TEMPFAIL, a run to try again with more room.
inline constexpr int kTargetNotReachedExitStatus = 75;

}  // namespace netsize
