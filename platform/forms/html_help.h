// Help as a page of HTML: the help file is an HTML guide, and each help context is a topic of it, an anchor on the
// page. `THtmlHelpService` is a help service (message_box.h) that hands the page, at the topic a command asks for,
// to a viewer (the desktop's opener), and tells the user where the page is when no viewer is at hand or the page
// is missing, so that a help request never goes unanswered.
//
// Commands: HELP_CONTEXT and HELP_CONTEXTPOPUP open the context's topic; HELP_FINDER opens the page at its top (the
// contents); HELP_QUIT has nothing to close. The service owns its three functions; user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/forms/message_box.h"

namespace qv {

class THtmlHelpService final : public THelpService {
public:
  // The anchor of a context's topic (empty: the top of the page).
  using TAnchorOf = std::function<std::string(std::intptr_t context)>;
  // Starts a viewer on a file:// address; answers whether one started.
  using TOpener = std::function<bool(const std::string& address)>;
  // Says a text (UTF-8) to the user.
  using TTeller = std::function<void(const std::string& text)>;

  // A null opener: there is no viewer, and every request is told where the page is.
  THtmlHelpService(TAnchorOf anchorOf, TOpener opener, TTeller tell);

  // `helpFile` is the page's path (Windows-1252). Answers whether the page went to a viewer.
  bool Help(const String& helpFile, UINT command, std::intptr_t data) override;

  // The file:// address of the page (an absolute UTF-8 path) at the anchor: the path's bytes outside the unreserved
  // characters and "/" percent-encoded.
  static std::string Address(const std::string& page, const std::string& anchor);

private:
  TAnchorOf anchorOf_;
  TOpener opener_;
  TTeller tell_;
};

} // namespace qv
