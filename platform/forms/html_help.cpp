/*
 * Turns a help command into the file address of an HTML page and hands it to the opener function.
 * Help picks the anchor first, then checks that the page exists, and only then builds the address.
 * When the page is missing or the opener fails, the teller gets the text for the user and the
 * answer is false.
 */
#include "platform/forms/html_help.h"

#include <sys/stat.h>

#include <utility>

#include "platform/forms/forms.h"
#include "platform/rtl/cp1252.h"

namespace qv {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

THtmlHelpService::THtmlHelpService(TAnchorOf anchorOf, TOpener opener, TTeller tell)
    : anchorOf_(std::move(anchorOf)), opener_(std::move(opener)), tell_(std::move(tell)) {}

std::string THtmlHelpService::Address(const std::string& page, const std::string& anchor) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string address = "file://";
  for (const char ch : page) {
    // Unsigned, because a negative char would give a wrong index into kHex. A space, 0x20, becomes
    // "%20".
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c == '/') {
      address += ch;
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 0xF];
    }
  }
  if (!anchor.empty()) address += "#" + anchor;
  return address;
}

bool THtmlHelpService::Help(const String& helpFile, UINT command, std::intptr_t data) {
  std::string anchor;
  switch (command) {
    case HELP_CONTEXT:
    case HELP_CONTEXTPOPUP: anchor = anchorOf_(data); break;
    case HELP_FINDER: break;
    case HELP_QUIT: return true;
    default: return false;
  }
  const std::string page = Cp1252ToUtf8(helpFile);
  // Checked before the opener runs, whose answer tells only that a viewer started. A directory
  // fails here as well.
  if (!IsRegularFile(page)) {
    tell_("The help page " + page + " is missing.");
    return false;
  }
  const std::string address = Address(page, anchor);
  if (opener_ && opener_(address)) return true;
  tell_("No program is at hand to show the help. Open this page in a web browser:\n\n" + address);
  return false;
}

} // namespace qv
