// The popup a call shows, as the notification object sees it: a factory makes one per caller-ID report from a copy
// of the call, and the popup calls back once when it closes (by the user, by itself or by `Close`), after which the
// notification object no longer refers to it. While a call rings the factory may ready what the next popup needs,
// the popup itself among it (made hidden, given its call when the caller ID comes).
//
// Ownership: the factory decides who owns the popups it makes (the program's belong to the application, which frees
// each once its close has run, and one readied but never given a call when the factory or the application goes); a
// closed popup is never used again. The notification object keeps a non-owning pointer that the close callback
// clears. Main thread only.
#pragma once

#include <functional>

#include "app/settings/settings.h"
#include "app/telephony/caller_id.h"

namespace qv {

class TCallPopup {
public:
  virtual ~TCallPopup() = default;
  // Shows the popup as the POPUP options place it.
  virtual void Show(const popupWindowStruct& options) = 0;
  virtual void UpdateRings(const TCallerIDInfo& call) = 0;
  virtual void UpdateCaller(const TCallerIDInfo& call, const popupWindowStruct& options) = 0;
  virtual void Close() = 0;
  virtual bool Visible() const = 0;
  // The popup's close-when-idle box is ticked.
  virtual bool CloseWhenIdle() const = 0;
};

class TCallPopupFactory {
public:
  virtual ~TCallPopupFactory() = default;
  // Makes a popup of a copy of `call`, not yet shown; `closed` runs once, when it closes.
  virtual TCallPopup& Create(const TCallerIDInfo& call, std::function<void()> closed) = 0;
  // Readies ahead of the next popup what it needs and the process may not have yet (a call rings before its caller
  // ID comes), so that the popup does not wait for it when it is made. Shows nothing; by default nothing.
  virtual void Prepare(const popupWindowStruct& options) { (void)options; }
};

} // namespace qv
