/*
 * Forwards the clipboard calls to one process-wide backend, at first an in-memory one, which can
 * be exchanged while the program runs.
 */
#include "platform/winsys/clipboard.h"

#include <utility>

namespace qv {
namespace {

class InProcessClipboard final : public TClipboardBackend {
public:
  void SetText(const String& text) override { text_ = text; }
  std::optional<String> GetText() override { return text_; }
  bool HasText() override { return text_.has_value(); }
  void Clear() override { text_.reset(); }

private:
  // Unset until the first SetText and again after Clear; an empty string that was set still counts
  // as text.
  std::optional<String> text_;
};

std::shared_ptr<TClipboardBackend>& Backend() {
  static std::shared_ptr<TClipboardBackend> backend = std::make_shared<InProcessClipboard>();
  return backend;
}

} // namespace

void SetClipboardText(const String& text) { Backend()->SetText(text); }
std::optional<String> GetClipboardText() { return Backend()->GetText(); }
bool ClipboardHasText() { return Backend()->HasText(); }
void ClearClipboard() { Backend()->Clear(); }

std::shared_ptr<TClipboardBackend> SetClipboardBackend(std::shared_ptr<TClipboardBackend> backend) {
  if (!backend) backend = std::make_shared<InProcessClipboard>();
  // Only the backend changes hands: text held by the old one is not carried over.
  return std::exchange(Backend(), std::move(backend));
}

} // namespace qv
