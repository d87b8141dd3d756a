#include "app/shell/program_help.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/forms/html_help.h"
#include "platform/forms/message_box.h"
#include "platform/os/shell_exec.h"
#include "platform/rtl/cp1252.h"

namespace qv {
namespace {

constexpr const char* kContents = "contents";

// The contexts come from the windows: the main window, each dialog and each page of the tabbed dialogs. Context 0
// is what the pages without a topic of their own ask for (the Phone Book options page).
constexpr std::array<THelpTopic, 17> kTopics{{
    {0, kContents},
    {201, "main-window"},
    {203, "options-call-log"},
    {204, "formatting"},
    {205, "phone-book"},
    {301, "modem-setup"},
    {302, "modem-log"},
    {401, "options-general"},
    {402, "export"},
    {403, "export-schedule"},
    {501, "popup"},
    {502, "sounds"},
    {503, "call-handling"},
    {504, "sleep-options"},
    {505, "sleep-mode"},
    {601, "call-timer"},
    {801, "about"},
}};

} // namespace

std::span<const THelpTopic> HelpTopics() { return kTopics; }

std::string HelpAnchor(std::intptr_t context) {
  const auto* topic = std::find_if(kTopics.begin(), kTopics.end(),
                                   [context](const THelpTopic& t) { return t.Context == context; });
  return topic != kTopics.end() ? topic->Anchor : kContents;
}

std::string HelpGuideFile(const std::string& dataFolder) { return dataFolder + "/help/index.html"; }

TProgramHelp::TProgramHelp(std::function<bool()> onDisplay, std::function<void(const std::string&)> tell) {
  auto open = [onDisplay = std::move(onDisplay)](const std::string& address) {
    return onDisplay() && DesktopShellService().TryOpen(Utf8ToCp1252(address));
  };
  previous_ = SetHelpService(std::make_shared<THtmlHelpService>(HelpAnchor, std::move(open), std::move(tell)));
}

TProgramHelp::~TProgramHelp() { SetHelpService(previous_); }

} // namespace qv
