// Scheduling requests of threads that must wake promptly: the readers of a modem's text, and the user-interface
// thread, which shows a caller's popup as soon as it is woken with the caller ID.
//
// On a machine busy with CPU-bound work a thread woken from a wait may still wait out the slice of the task running
// on its core (a few milliseconds each time). A thread that asks for a short slice gets an earlier deadline when it
// wakes, so its wake-ups cut in; its share of the CPU stays what it was. Its longer runs are cut as finely, so a
// thread with work of milliseconds to do at once (the user-interface thread drawing a popup) would finish it later
// beside such a task: such a thread waits on a short slice and works on the default one (`ShortSliceWhileWaiting`
// around its blocking wait). A kernel without such requests (before Linux 6.12 they are refused) changes nothing,
// and neither does a refusal: the request is a hint, never an error. Any thread, for itself; its nice value stays.
#pragma once

namespace qv {

// Asks the scheduler for a short time slice for the calling thread; false when the kernel did not take it.
bool OSAskForShortTimeSlice();

// Gives the calling thread the scheduler's default time slice back; false when the kernel did not take it.
bool OSAskForDefaultTimeSlice();

// The calling thread on a short slice for the scope of a blocking wait, on the default one again afterwards.
// For a thread that otherwise runs on the default slice; made and ended on that thread.
class ShortSliceWhileWaiting {
public:
  ShortSliceWhileWaiting() { OSAskForShortTimeSlice(); }
  ~ShortSliceWhileWaiting() { OSAskForDefaultTimeSlice(); }
  ShortSliceWhileWaiting(const ShortSliceWhileWaiting&) = delete;
  ShortSliceWhileWaiting& operator=(const ShortSliceWhileWaiting&) = delete;
};

} // namespace qv
