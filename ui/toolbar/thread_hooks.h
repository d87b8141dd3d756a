// Shared thread hooks: the framework's units that must see messages not addressed to their own windows (the
// activation of the application, forms shown and hidden, windows about to be destroyed, messages leaving the queue)
// register a procedure here for a set of hook codes instead of watching the dispatcher themselves.
//
// The dispatcher's three observer points are the three hook slots: sent messages (activation of the application
// and WM_WINDOWPOSCHANGED), windows about to be destroyed, and messages taken from the queue. A slot holds one
// observer while any registration needs it and counts its users. Registering a procedure again raises its
// reference count (its codes stay as first given); each registration call remembers the slots it raised, and each
// release lowers exactly the slots of the latest call still held, so a register-only call or a second call with
// other codes can never remove a slot another registration still needs. Procedures are called in registration
// order; an exception a procedure throws is discarded and stops neither the others nor the message.
//
// Main (GUI) thread only: registration, release and the calls all happen there, so nothing is locked.
#pragma once

#include "platform/rtl/enum_set.h"
#include "platform/winsys/messages.h"

namespace qv {

enum class THookProcCode { hpSendActivateApp, hpSendWindowPosChanged, hpPreDestroy, hpGetMessage };
using THookProcCodes = TSet<THookProcCode>;

// (code, window, wParam, lParam). hpSendActivateApp and hpSendWindowPosChanged: the window and parameters of the
// sent message (lParam of WM_WINDOWPOSCHANGED points to its WINDOWPOS). hpPreDestroy: the window about to be
// destroyed, 0, 0. hpGetMessage: no window, PM_REMOVE or 0 as wParam, and lParam pointing to the TMsg taken, which
// the procedure may change (WM_NULL keeps the message from its window).
using THookProc = void (*)(THookProcCode code, HWND window, WPARAM wParam, LPARAM lParam);

// The hook slots, each the observer point of the dispatcher that serves its codes.
enum class THookSlot { CallWndProc, Cbt, GetMessage };

// Registers `proc` for `codes`; unless `registerOnly`, raises the slots the codes need.
void InstallHookProc(THookProc proc, THookProcCodes codes, bool registerOnly);
// Undoes one registration of `proc`; an unknown procedure is ignored.
void UninstallHookProc(THookProc proc);

// How many registrations of `proc` are held (0 when none).
int HookProcRefCount(THookProc proc);
// How many registrations use the slot; the slot's observer exists exactly while this is above 0.
int HookSlotUseCount(THookSlot slot);

} // namespace qv
