// What every tree-list control of the process shares: the three timers of the mouse handling (click-to-edit and
// the two drag-scroll timers) with their ticks, the off-screen bitmaps painting draws in, the delete cursor shown
// when a dropped column would be hidden, the customizing window's caption; and centred drawing of images, bitmaps
// and the header's sort mark.
//
// `TreeListUnit` is one object for the process, started and stopped explicitly (the program at start and exit,
// tests around each case). The timers are window-system timers on the window of the control that drags; each tick
// finds its control through the window and, when the window no longer belongs to a tree list, only kills itself.
// Only one control drags at a time, so one set of handles and directions serves all of them. A control that goes
// kills the timers it started.
//
// Threads: the user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/canvas/graphics.h"
#include "platform/canvas/image_list.h"
#include "platform/winsys/messages.h"

namespace qv {

class TCustomdiTreeList;
class TCustomdiDBTreeListControl;

inline constexpr int crDeleteColumn = -1124;
inline constexpr const char* SColumnsCaption = "Columns";

// Timer ids on the dragging control's window.
inline constexpr std::uintptr_t kHScrollTimer = 1, kClickTimer = 2, kVScrollTimer = 3;
inline constexpr std::uint32_t kDragScrollInterval = 100;
// Pixels the horizontal drag-scroll moves a tick.
inline constexpr int kDragScrollStep = 32;

class TreeListUnit {
public:
  // Makes the shared bitmaps and registers the delete cursor.
  static void Start();
  // Frees them and destroys the cursor; the timers of a control that still drags are killed.
  static void Stop();
  static bool Started();

  // The off-screen bitmaps (the first is the work bitmap, which only grows).
  static TBitmap& Bitmap(int index);
  static const String& CustomizingCaption();

  // Starts or stops the timers for `control`. Starting a running timer restarts it.
  static void StartClickTimer(TCustomdiTreeList& control);
  static void FreeClickTimer();
  static void StartHScrollTimer(TCustomdiTreeList& control, bool left);
  static void StartVScrollTimer(TCustomdiTreeList& control, bool up);
  static void FreeHScrollTimer();
  static void FreeVScrollTimer();
  static bool ClickTimerRunning();
  static bool HScrollTimerRunning();
  static bool VScrollTimerRunning();
  // Kills every timer that runs on the control's window (the control is going).
  static void ControlGone(const TCustomdiTreeList& control);

  // The grid registry: every data grid of the process, in order of creation. The list exists from the first grid's
  // joining to the last grid's leaving; `Grids` is null while no grid exists.
  static void JoinGrid(TCustomdiDBTreeListControl& grid);
  static void LeaveGrid(const TCustomdiDBTreeListControl& grid);
  static const std::vector<TCustomdiDBTreeListControl*>* Grids();

  // The ticks, as the window system calls them.
  static void ClickTimerProc(HWND window, UINT message, WPARAM id, std::uint32_t time);
  static void HScrollTimerProc(HWND window, UINT message, WPARAM id, std::uint32_t time);
  static void VScrollTimerProc(HWND window, UINT message, WPARAM id, std::uint32_t time);
};

// Draws image `index` of the list centred in `rect`; nothing without a list or for an index out of range.
void WriteImage(TCanvas& canvas, const TRect& rect, const TImageList* list, int index);
// Draws the bitmap centred in `rect`; nothing without one.
void WriteBmp(TCanvas& canvas, const TRect& rect, const TBitmap* bitmap);
// The header's sort mark, a raised triangle pointing up (ascending) or down, `size` pixels high; nothing when the
// rectangle is lower than that.
void DrawSortMark(TCanvas& canvas, const TRect& rect, int size, bool up);

} // namespace qv
