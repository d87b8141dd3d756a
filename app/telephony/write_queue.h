// The modem commands of a passthrough call still to be written, with the flag that a written command still waits
// for the modem's "OK". The telephony object changes both on the main thread; its writer thread reads them. One
// lock guards both, so the writer never sees a half-changed list.
//
// Owned through std::shared_ptr by the telephony object and shared with its writer thread. Every member may be
// called from any thread. `Changed` is set whenever there may be a command to write (a command added, an "OK"
// taken) and when the list is emptied; the writer resets it before it looks, so no change is missed.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/rtl/string_type.h"
#include "platform/serial/wake_event.h"

namespace qv {

class TWriteQueue {
public:
  void Append(const std::vector<String>& commands);
  // Empties the list and forgets an awaited "OK".
  void Clear();
  // The command to write next: the first one, when no "OK" is awaited.
  std::optional<String> Next() const;
  // Takes `command` off the front for writing and awaits its "OK"; false (nothing changed) when it is no longer
  // the next command.
  bool Take(const String& command);
  // The modem's "OK": answers true when it confirms an awaited command and no command is left; an "OK" nothing
  // waits for changes nothing.
  bool ConfirmOK();

  bool AwaitingOK() const;
  std::vector<String> Commands() const;
  const WakeEvent& Changed() const { return changed_; }
  void ResetChanged() { changed_.Reset(); }

private:
  mutable std::mutex mutex_;
  std::deque<String> commands_;
  bool awaitingOK_ = false;
  WakeEvent changed_;
};

} // namespace qv
