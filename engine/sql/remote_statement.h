// The remote form of a statement: what a `TQueryStatement` on a directory of a remote session does instead of
// parsing and running the text itself. The statement owns one `TRemoteStatement` when its directory is remote and
// forwards preparing, executing, saving and freeing to it; the server prepares and runs the text on its own engine
// and answers with the statement's kind and flags, the counts of the execution and a description of the result,
// over which the backend opens a remote result cursor (docs/remote-protocol.md, "Statement requests").
//
// The server names the statement by the u32 handle it gave at creation (request 76); every request starts with it.
// The result cursor is a cursor of the remote session built from a reply (`noRemoteCreate`, the server's handle
// from the result-set information) in the directory the reply names, and is owned here until the next rebuild or
// the statement's end. While a request runs, the server may send callback replies 11 to 14 (password, query
// progress, statement done, save progress), which reach the statement's callbacks.
//
// Owned by its statement, which outlives it; the session's thread only. Every count and size read from a reply is
// checked before it is used (the result cursor's readers check the result-set fields); a bad item raises 15002 and
// leaves the statement without a result when the failure came while the result was being rebuilt.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/remote_client.h"
#include "engine/core/remote_message.h"
#include "engine/storage/field_definition.h"

namespace novrix {

class TDataCursor;
class TDataDirectory;
class TQueryStatement;

class TRemoteStatement final : public TRemoteCallbackHandler {
public:
  // Creates the statement on the server (request 76).
  explicit TRemoteStatement(TQueryStatement& statement);
  TRemoteStatement(const TRemoteStatement&) = delete;
  TRemoteStatement& operator=(const TRemoteStatement&) = delete;

  std::uint32_t Handle() const { return handle_.Value; }
  TDataCursor* ResultCursor() const { return result_.get(); }

  void Prepare(std::string_view text);
  // The parameters have been checked by the statement; a BLOB's bytes travel after its slot.
  void Execute(TDataCursor*& cursor, std::span<const TFieldImage* const> definitions,
               std::span<const std::uint8_t> buffer, bool reportProgress);
  void SaveResultToTable(std::string_view database, std::string_view tableName, bool reportProgress);
  // Frees the server's statement (request 80) and the result; failures are not reported: the statement is going.
  void Free() noexcept;
  // The directory is going away: the result goes without requests.
  void DropResult() noexcept;

  // --- TRemoteCallbackHandler: callback replies 11 to 14 ---
  bool ServeCallback(std::uint16_t type, TRemoteClient& client) override;

private:
  TRemoteClient& Client() const;
  std::int64_t ServerVersion() const;
  // Connects when needed and starts request `code` with `handle` (the statement's, or its directory's) first; 0x2C0C,
  // sending nothing, for a handle of an earlier server session.
  TRemoteClient& Begin(std::uint16_t code, const TServerHandle& handle);
  // Sends the request, serves callback replies, checks the result and keeps a copy of the reply.
  TRemoteReply& Run();
  void PackParameters(TRemoteClient& client, std::span<const TFieldImage* const> definitions,
                      std::span<const std::uint8_t> buffer);
  // The statement's kind and flags, as a prepare reply and callback 13 bring them.
  void TakeStatementFlags(TRemoteReply& reply);
  // Replaces the result by the one the reply describes. `inCallback`: the server is still running, so the result's
  // directory is opened without a request when it is not open yet.
  void RebuildResult(TRemoteReply& reply, bool inCallback);
  // `noRequest`: the server is busy or gone, the result's directory is closed on the client only.
  void FreeResult(bool noRequest) noexcept;
  // Mirrors START TRANSACTION, ROLLBACK and COMMIT on the statement's own directory without requests.
  void MirrorTransaction();

  TQueryStatement& statement_;
  TServerHandle handle_;
  TRemoteReply reply_;
  TDataDirectory* resultDirectory_ = nullptr;
  bool resultDirectoryLocal_ = false;
  std::unique_ptr<TDataCursor> result_;
};

} // namespace novrix
