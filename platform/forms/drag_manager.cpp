// The drag manager of the controls: one drag at a time, run in a capture loop on the source's window.
#include <cstdlib>
#include <memory>

#include "platform/forms/controls.h"
#include "platform/forms/forms.h"
#include "platform/winsys/capture_loop.h"
#include "platform/winsys/input.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"

namespace qv {

// Writes the progress members of TDragObject for the free functions here, which have no access of
// their own.
struct TDragProgress {
  static void Moved(TDragObject& object, TPoint at, TControl* target) {
    object.dragPos_ = at;
    object.dragTarget_ = target;
  }
  static void Ended(TDragObject& object, bool dropped) { object.dropped_ = dropped; }
};

namespace {

// The state of the one drag under way. It lives on BeginDrag's stack; object stays null until the
// drag has started, and target and accepted are the outcome of the latest DragTo.
struct DragRun {
  TControl* source = nullptr;
  std::unique_ptr<TDragObject> object;
  TControl* target = nullptr;
  bool started = false;
  bool accepted = false;
  // Set by EndDrag: 0 none, 1 end without a drop, 2 end with the drop.
  int endRequest = 0;
};

DragRun* running = nullptr;

// The control under the screen point: the window's control, or the nearest parent window that has one.
TControl* ControlAt(TPoint screenPoint) {
  for (HWND window = WindowFromPoint(screenPoint); window != nullptr; window = GetParent(window)) {
    if (TWinControl* control = TWinControl::FindControl(window)) return control;
  }
  return nullptr;
}

// Asks the target at the point, leaving the previous one; sets the cursor by the answer.
void DragTo(DragRun& run, TPoint screenPoint) {
  TControl* target = ControlAt(screenPoint);
  if (target != run.target && run.target != nullptr) {
    const TPoint p = run.target->ScreenToClient(screenPoint);
    bool ignored = false;
    run.target->DragOver(run.source, p.X, p.Y, TDragState::dsDragLeave, ignored);
  }
  // A control new under the pointer gets dsDragEnter, the same one again dsDragMove. The leave
  // call above has its own flag, so the old target's answer cannot count as the new one's.
  const TDragState state = target != run.target ? TDragState::dsDragEnter : TDragState::dsDragMove;
  run.target = target;
  run.accepted = false;
  if (target != nullptr) {
    const TPoint p = target->ScreenToClient(screenPoint);
    target->DragOver(run.source, p.X, p.Y, state, run.accepted);
  }
  TDragProgress::Moved(*run.object, screenPoint, target);
  // Over no control, the cursor is chosen with screen coordinates and accepted false.
  const TPoint p = target != nullptr ? target->ScreenToClient(screenPoint) : screenPoint;
  if (Screen != nullptr) SetCursor(Screen->Cursors(run.object->GetDragCursor(run.accepted, p.X, p.Y)));
}

} // namespace

TCursor TDragObject::GetDragCursor(bool accepted, int, int) { return accepted ? crDrag : crNoDrop; }

TDragObject* TControl::DragObject() const { return Dragging() ? running->object.get() : nullptr; }

bool TControl::Dragging() const { return running != nullptr && running->source == this; }

void TControl::EndDrag(bool drop) {
  // Just leaves a request: BeginDrag's loop acts on it when the next message arrives, and that
  // message is not handled further.
  if (Dragging()) running->endRequest = drop ? 2 : 1;
}

void TControl::BeginDrag(bool immediate, int threshold) {
  auto* windowed = dynamic_cast<TWinControl*>(this);
  // A second drag while one runs is ignored, as is a control without a window, which could not
  // hold the capture.
  if (running != nullptr || windowed == nullptr) return;
  if (threshold < 0) threshold = GetSystemMetrics(SM_CXDRAG);
  DragRun run;
  run.source = this;
  running = &run;
  // Clears the pointer on every way out, an exception included, and before run itself is
  // destroyed. Until then a BeginDrag called from a drop or end handler does nothing.
  struct Done {
    ~Done() { running = nullptr; }
  } done;
  // Positions are those of the messages taken, not of input still waiting.
  const DWORD pos = GetMessagePos();
  // The macros read signed halves, so points left of or above the main screen stay negative.
  const TPoint start{GET_X_LPARAM(static_cast<LPARAM>(pos)), GET_Y_LPARAM(static_cast<LPARAM>(pos))};
  TPoint at = start;
  bool drop = false;
  {
    CaptureLoop loop(windowed->Handle());
    const auto begin = [&] {
      run.started = true;
      DoStartDrag(run.object);
      // OnStartDrag may supply an object of its own; otherwise a plain one is made, because DragTo
      // dereferences it.
      if (run.object == nullptr) run.object = std::make_unique<TDragObject>(this);
      DragTo(run, at);
    };
    if (immediate) begin();
    loop.Run([&](const TMsg& msg) {
      if (run.endRequest != 0) {
        drop = run.endRequest == 2;
        return LoopStep::End;
      }
      if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) at = msg.pt;
      switch (msg.message) {
        case WM_MOUSEMOVE:
          if (!run.started) {
            // The drag starts once either axis has moved by the threshold. With 4, going from
            // (100, 100) to (103, 97) is swallowed and (104, 100) starts it.
            if (std::abs(at.X - start.X) < threshold && std::abs(at.Y - start.Y) < threshold) return LoopStep::Consumed;
            begin();
          } else {
            DragTo(run, at);
          }
          return LoopStep::Consumed;
        case WM_LBUTTONUP:
          // Releasing the button before the threshold was passed is a plain click, so nothing is
          // dropped.
          drop = run.started;
          return LoopStep::End;
        case WM_RBUTTONDOWN: return LoopStep::End;
        case WM_KEYDOWN:
          if (msg.wParam == VK_ESCAPE) return LoopStep::End;
          return LoopStep::Dispatch;
        default: return LoopStep::Dispatch;
      }
    });
  }
  // The drop goes to the control that the last DragTo asked, and only if it accepted.
  // EndDrag(true) before the start drops nothing, since accepted is still false.
  TControl* target = drop && run.accepted ? run.target : nullptr;
  const TPoint p = target != nullptr ? target->ScreenToClient(at) : TPoint{0, 0};
  if (target != nullptr) target->DragDrop(this, p.X, p.Y);
  if (run.object != nullptr) {
    TDragProgress::Ended(*run.object, target != nullptr);
    run.object->Finished(target, p.X, p.Y, target != nullptr);
  }
  // Runs for a drag that never started too, with a null target and the point (0, 0).
  DoEndDrag(target, p.X, p.Y);
}

void TControl::DragOver(TControl* source, int x, int y, TDragState state, bool& accept) {
  // Without a handler the control refuses. With one the flag starts as true, so a handler that
  // leaves it alone accepts.
  accept = false;
  if (OnDragOver) {
    accept = true;
    OnDragOver(this, source, x, y, state, accept);
  }
}

void TControl::DragDrop(TControl* source, int x, int y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

void TControl::DoStartDrag(std::unique_ptr<TDragObject>& dragObject) {
  if (OnStartDrag) OnStartDrag(this, dragObject);
}

void TControl::DoEndDrag(TControl* target, int x, int y) {
  if (OnEndDrag) OnEndDrag(this, target, x, y);
}

} // namespace qv
