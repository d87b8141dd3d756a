// Scheduling requests of a thread that must wake promptly and then does little (the readers of a modem's text).
//
// On a machine busy with CPU-bound work a thread woken from a wait may still wait out the slice of the task running
// on its core (a few milliseconds each time). A thread that asks for a short slice gets an earlier deadline when it
// wakes, so its wake-ups cut in; its share of the CPU stays what it was. Its longer runs are cut as finely, so a
// thread with work of milliseconds to do at once (the user-interface thread drawing a popup) would finish it later
// beside such a task: it is not for them. A kernel without such requests (before Linux 6.12 they are refused)
// changes nothing, and neither does a refusal: the request is a hint, never an error. Any thread, for itself.
#pragma once

namespace qv {

// Asks the scheduler for a short time slice for the calling thread; false when the kernel did not take it.
bool OSAskForShortTimeSlice();
// Asks that the calling thread's timed waits end when they are due: the kernel otherwise lets a timer run up to 50
// microseconds late, to wake several threads at once. False when the kernel did not take it.
bool OSAskForExactTimers();

} // namespace qv
