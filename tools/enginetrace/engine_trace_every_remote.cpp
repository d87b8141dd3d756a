// enginetrace --remote: every session the script starts talks to one in-process test server.
#include <mutex>

#include "engine/core/engine_start.h"
#include "engine/core/remote_client.h"
#include "platform/rtl/strings.h"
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
  // The in-memory directory keeps its name; any other is served from its folder under the script's name. A local
  // session shares one directory per folder, so a folder already served keeps the name it was first opened under:
  // the session then shares its directory the same way.
  if (path.empty()) return name;
  std::lock_guard lock(everyServer_->Mutex());
  const auto slashed = [](std::string_view folder) {
    return std::string(folder) + (folder.ends_with('/') ? "" : "/");
  };
  for (const auto& [served, database] : everyServer_->Databases) {
    if (qv::AnsiSameText(slashed(database.First), slashed(path))) return served;
  }
  everyServer_->Databases[name].First = path;
  return name;
}

String TEngineTrace::FolderOf(TDataDirectory& directory) const {
  const auto served = servedFolders_.find(&directory);
  return served != servedFolders_.end() ? served->second : directory.GetDirectoryPath();
}

void TEngineTrace::OnTableCursor(TDataCursor& cursor, const std::function<void(TDataCursor&)>& work) {
  if (!everyServer_ || !cursor.GetIsRemote()) return work(cursor);
  const std::uint32_t session = cursor.Directory().Session().Client().RemoteSessionID();
  everyServer_->OnServerCursor(session, cursor.GetRemoteHandle(), work);
  // The client learns of the change through a reply, as it would of another cursor's.
  cursor.Refresh();
}

void TEngineTrace::OnTableDirectory(TDataDirectory& directory, const std::function<void(TDataDirectory&)>& work) {
  if (!everyServer_ || !directory.Session().IsRemote()) return work(directory);
  const std::uint32_t session = directory.Session().Client().RemoteSessionID();
  everyServer_->OnServerDirectory(session, directory.RemoteHandle(), work);
}

} // namespace novrix
