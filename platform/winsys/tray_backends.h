// The tray's protocol backends, made by the tray service when it chooses one. Each answers null when its kind of
// tray is not there (no bus or no watcher; no display or no manager). Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/winsys/tray.h"

namespace qv {

// The StatusNotifierItem protocol on the session bus at `busAddress` ("": the session bus of the environment).
std::unique_ptr<TTrayBackend> CreateStatusNotifierTray(const std::string& busAddress);

// The XEmbed system tray of the X display `displayName` ("": $DISPLAY).
std::unique_ptr<TTrayBackend> CreateXEmbedTray(const std::string& displayName);

} // namespace qv
