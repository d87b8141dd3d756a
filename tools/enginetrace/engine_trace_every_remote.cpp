// enginetrace --remote: every session the script starts talks to one in-process test server.
#include <mutex>

#include "engine/core/engine_start.h"
#include "engine/core/remote_client.h"
#include "tools/enginetrace/engine_trace.h"

namespace novrix {

void TEngineTrace::SetEveryRemote(bool lan) {
  everyLan_ = lan;
  // The default session too: a remote one of the runner's own in place of the engine's current session.
  ownedSessions_.push_back(StartDataSession(false));
  MakeRemote(*ownedSessions_.back());
  sessions_["default"] = ownedSessions_.back().get();
}

void TEngineTrace::MakeRemote(TDataSession& session) {
  if (!everyServer_) everyServer_ = std::make_unique<testserver::TTestServer>();
  session.SetIsLAN(*everyLan_);
  session.RemoteSettings.RemotePort = everyServer_->Port();
  session.RemoteSettings.RemoteUser = "admin";
  session.RemoteSettings.RemotePassword = "secret";
  session.SetIsRemote(true);
  session.Client().Login();
}

String TEngineTrace::ServedDirectory(const std::string& name, const String& path) {
  // The in-memory directory keeps its name; any other is served from its folder under the script's name.
  if (path.empty()) return name;
  std::lock_guard lock(everyServer_->Mutex());
  everyServer_->Databases[name].First = path;
  return name;
}

String TEngineTrace::FolderOf(TDataDirectory& directory) const {
  const auto served = servedFolders_.find(&directory);
  return served != servedFolders_.end() ? served->second : directory.GetDirectoryPath();
}

} // namespace novrix
