// The clipboard service: text the program puts on the clipboard and text it reads from it.
//
// Text is Windows-1252. One backend serves the process: by default an in-process clipboard (headless runs and
// tests), and while the X11 presenter runs, the X display's CLIPBOARD selection. A read from another program's
// selection waits a bounded time while the message loop goes on serving messages and timers. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/rtl/string_type.h"

namespace qv {

class TClipboardBackend {
public:
  virtual ~TClipboardBackend() = default;
  virtual void SetText(const String& text) = 0;
  // The clipboard's text, or nothing when it holds none (or its owner did not answer in time).
  virtual std::optional<String> GetText() = 0;
  virtual bool HasText() = 0;
  // Empties the clipboard: afterwards it holds no text, for this program and for others.
  virtual void Clear() = 0;
};

void SetClipboardText(const String& text);
std::optional<String> GetClipboardText();
bool ClipboardHasText();
void ClearClipboard();

// Installs the backend (null: the in-process clipboard) and answers the previous one.
std::shared_ptr<TClipboardBackend> SetClipboardBackend(std::shared_ptr<TClipboardBackend> backend);

} // namespace qv
