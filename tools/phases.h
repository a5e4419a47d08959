// Where a command's time goes, for the benchmark of its fixed cost: with the environment
// variable AMBRELL_PHASE_TIMES set to the steady clock's reading (nanoseconds) at which the
// command was started, the tool prints on standard error, as it ends, when each phase of the
// command ended, one line each: "phase NAME MILLISECONDS" after that reading. Without the
// variable nothing is recorded or printed. A command of more than 32 phases (a render of many
// frames) reports its first 31 and its last.
#ifndef AMBRELL_TOOLS_PHASES_H
#define AMBRELL_TOOLS_PHASES_H

namespace ambrell_tool {

// Notes that the phase `name` (a literal, kept and not copied; one word) ends now.
void EndPhase(const char* name);
// Prints the phases noted so far and forgets them.
void PrintPhases();

}  // namespace ambrell_tool

#endif
