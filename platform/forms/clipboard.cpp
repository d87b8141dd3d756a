/*
 * Passes each clipboard call straight on to the window system's clipboard functions and hands out
 * one shared, stateless object for the whole process.
 */
#include "platform/forms/clipboard.h"

#include "platform/winsys/clipboard.h"

namespace qv {

String TClipboard::AsText() const { return GetClipboardText().value_or(String()); }

void TClipboard::SetAsText(const String& text) { SetClipboardText(text); }

bool TClipboard::HasFormat(std::uint32_t format) const { return format == CF_TEXT && ClipboardHasText(); }

void TClipboard::Clear() { ClearClipboard(); }

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

} // namespace qv
