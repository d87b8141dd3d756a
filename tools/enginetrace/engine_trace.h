// The scenario runner of `enginetrace`: drives the engine's sessions, directories and cursors from a script, one
// command per line, and prints one result line per command (and a line per callback as it runs). The tool and the
// core's scenario tests both run scenarios through it; `Grammar()` is the text `enginetrace --help` prints.
//
// The runner owns the sessions, directories and cursors the script names; the engine must be started and a clock
// installed by the caller, and the folder must exist and outlive the runner. One thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "tools/remoteserver/test_server.h"

namespace novrix {

// A mistake of the script itself (unknown command or name, missing or malformed argument).
struct TScriptError {
  std::string message;
};

class TEngineTrace {
public:
  TEngineTrace(std::string folder, std::ostream& out);
  ~TEngineTrace();
  TEngineTrace(const TEngineTrace&) = delete;
  TEngineTrace& operator=(const TEngineTrace&) = delete;

  // Makes every session the script starts remote (a local network one when `lan`) against one in-process test
  // server, which serves each directory the script opens from the same folder under the directory's name (a folder
  // under the name it was first opened with).
  void SetEveryRemote(bool lan);

  // Runs one command; engine errors and other exceptions are printed, script errors raised as TScriptError.
  void Run(const std::vector<std::string>& words);

  // Splits a line into words: blanks separate, "..." keeps blanks and decodes \" \\ \n \r \t \xHH (also after
  // "key="), "#" outside quotes starts a comment.
  static std::vector<std::string> Words(const std::string& line);
  // The text in double quotes with the same escapes; bytes below 32 and from 127 as \xHH.
  static std::string Quote(std::string_view text);
  static const char* Grammar();
  // The value of a BLOB field of the record as text ("blob" when it cannot be read).
  static std::string StoredBlobText(TDataCursor& cursor, std::uint16_t field, std::span<const std::uint8_t> record);

  // What the password callback answers.
  enum class TAnswer { Decline, GoOn, Supply };
  struct TCursorState {
    std::unique_ptr<TDataCursor> Cursor;
    TTableStructure Structure;
    TAnswer Answer = TAnswer::Decline;
    String SuppliedPassword;
    TEngineTrace* Trace = nullptr;
    // The record buffer the BLOB commands work on.
    std::vector<std::uint8_t> Buffer;
    // What the data-lost callback answers.
    bool LostContinue = true;
    bool LostStopAsking = false;
  };

private:
  void Dispatch(const std::string& command, const std::vector<std::string>& words);
  void SessionCommand(const std::vector<std::string>& words);
  void SetCommand(const std::vector<std::string>& words);
  void PasswordCommand(const std::vector<std::string>& words);
  void OpenDirCommand(const std::vector<std::string>& words);
  void TablesCommand(const std::vector<std::string>& words);
  void JournalCommand(const std::vector<std::string>& words);
  void CursorCommand(const std::vector<std::string>& words);
  void FieldCommand(const std::vector<std::string>& words);
  void IndexCommand(const std::vector<std::string>& words);
  void TextIndexCommand(const std::vector<std::string>& words);
  void StructureCommand(const std::vector<std::string>& words);
  void CreateCommand(const std::vector<std::string>& words);
  void InfoCommand(const std::vector<std::string>& words);
  void ParamsCommand(const std::vector<std::string>& words);
  void SetParamsCommand(const std::vector<std::string>& words);
  void AnswerCommand(const std::vector<std::string>& words);
  void CloneCommand(const std::vector<std::string>& words);
  // Records, navigation, ranges, Find and bookmarks (engine_trace_records.cpp).
  void LoadCommand(const std::vector<std::string>& words);
  void NavigateCommand(const std::vector<std::string>& words);
  void ReadCommand(const std::vector<std::string>& words);
  void FindCommand(const std::vector<std::string>& words);
  void RangeCommand(const std::vector<std::string>& words);
  void BookmarkCommand(const std::vector<std::string>& words);
  void DumpCommand(const std::vector<std::string>& words);
  // The word searches of the expression evaluator (engine_trace_words.cpp).
  void WordSearchCommand(const std::vector<std::string>& words);
  // BLOB values of the cursor's record buffer (engine_trace_blob.cpp).
  void BlobCommand(const std::vector<std::string>& words);
  // A memo value is its text; another BLOB value is written xHH...
  static std::vector<std::uint8_t> BlobBytes(bool memo, const std::string& text);
  static std::string BlobText(bool memo, std::span<const std::uint8_t> bytes);
  // Opens the record's value of a BLOB field and replaces it by the text's bytes; the next post writes it.
  static void WriteBlobValue(TDataCursor& cursor, std::uint16_t field, std::span<std::uint8_t> record,
                             const std::string& text);
  // The cursor's record buffer; a cursor without one takes its current record (cleared when it has none).
  std::vector<std::uint8_t>& RecordBuffer(TCursorState& state);
  // Record changes, locks, flushing and positioning on another cursor (engine_trace_changes.cpp).
  void ChangeCommand(const std::vector<std::string>& words);
  static std::vector<std::uint8_t> CurrentRecord(TDataCursor& cursor);
  void LockCommand(const std::vector<std::string>& words);
  // A record with the values put into the first fields in order and the other fields taken from `rest`.
  std::vector<std::uint8_t> ChangedRecord(TDataCursor& cursor, const std::vector<std::string>& values,
                                          std::span<const std::uint8_t> rest) const;
  // Filters (engine_trace_filters.cpp).
  void FilterCommand(const std::vector<std::string>& words);
  void FilterStateCommand(const std::vector<std::string>& words);
  void ResetFilterCommand(const std::vector<std::string>& words);
  void FilterLevelCommand(const std::vector<std::string>& words);
  // Adding and deleting indexes (engine_trace_indexes.cpp).
  void AddIndexCommand(const std::vector<std::string>& words);
  void DropIndexCommand(const std::vector<std::string>& words);
  // Record blocks and read-ahead counts (engine_trace_indexes.cpp).
  void BlockCommand(const std::vector<std::string>& words);
  void BlocksCommand(const std::vector<std::string>& words);
  void ReadAheadCommand(const std::vector<std::string>& words);
  std::string BlockRecordText(TDataCursor& cursor, std::span<const std::uint8_t> record) const;
  // The handle of a named filter of the cursor; 0 for "all".
  TFilterHandle FilterHandle(const std::string& cursor, const std::string& name) const;
  // Damage, old versions, verify, repair, upgrade and directory files (engine_trace_maintenance.cpp).
  void DamageCommand(const std::vector<std::string>& words);
  void OldRowCommand(const std::vector<std::string>& words);
  void OldTableCommand(const std::vector<std::string>& words);
  void RepairCommand(const std::vector<std::string>& words);
  void FilesCommand(const std::vector<std::string>& words);
  // Restructuring and the data-lost answers (engine_trace_restructure.cpp).
  void OnLostCommand(const std::vector<std::string>& words);
  void RestructureCommand(const std::vector<std::string>& words);
  // Optimize, copy, delimited text and the text files it reads (engine_trace_exchange.cpp).
  void OptimizeCommand(const std::vector<std::string>& words);
  void CopyCommand(const std::vector<std::string>& words);
  void TextFileCommand(const std::vector<std::string>& words);
  void ExchangeCommand(const std::vector<std::string>& words);
  std::string FolderFile(const std::string& name) const;
  // "rec PHYS id=ID V1 V2 ..." of a record buffer.
  std::string RecordText(TDataCursor& cursor, std::span<const std::uint8_t> record) const;
  // A record with the values put into the given fields in order (`fields` empty: every field in order).
  std::vector<std::uint8_t> RecordOf(TDataCursor& cursor, const std::vector<std::string>& values,
                                     const std::vector<std::uint16_t>& fields) const;

  TDataSession& Session(const std::string& name);
  TDataDirectory& Directory(const std::string& name);
  TCursorState& State(const std::string& name);
  TDataCursor& Cursor(const std::string& name) { return *State(name).Cursor; }
  void InstallCallbacks(TCursorState& state);
  // What the maintenance commands ask a server to send back: the progress and log lines, since every one of them
  // installs the callbacks first (a local cursor reports to them anyway).
  static constexpr bool kReports = true;
  // Applies the structure options shared by `structure` and `create`.
  void StructureOptions(const std::vector<std::string>& words, std::size_t from, TTableStructure& structure,
                        TTextIndexParams* params, bool& overwrite);
  String RelativePath(const String& path) const;
  // The text with the folder's path taken out of every file name in it.
  String RelativeText(String text) const;

  std::string folder_;
  std::ostream& out_;
  std::map<std::string, TDataSession*> sessions_;
  std::vector<std::unique_ptr<TDataSession>> ownedSessions_;
  std::map<std::string, TDataDirectory*> directories_;
  std::map<std::string, std::unique_ptr<TCursorState>> cursors_;
  // Filter handles by cursor and name; a dropped filter keeps its handle, which the engine no longer knows.
  std::map<std::pair<std::string, std::string>, TFilterHandle> filterHandles_;
  // The rows `oldrow` gave each cursor for its next `oldtable`, as their value texts.
  std::map<std::string, std::vector<std::vector<std::string>>> oldRows_;
  // Bookmarks by cursor and name.
  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> bookmarks_;

  // Remote sessions and their test servers (engine_trace_remote.cpp).
  struct TRemoteState {
    TEngineTrace* Trace = nullptr;
    std::uint16_t Port = 0;
    // What the login callback answers: nullopt declines.
    std::optional<std::pair<String, String>> Login;
  };
  void ServerCommand(const std::vector<std::string>& words);
  void RemoteSessionCommand(const std::vector<std::string>& words);
  void ConnectionCommand(const std::vector<std::string>& words);
  void LoginAnswerCommand(const std::vector<std::string>& words);
  void AdminCommand(const std::vector<std::string>& words);
  std::map<std::string, std::unique_ptr<testserver::TTestServer>> servers_;
  std::map<std::string, std::unique_ptr<TRemoteState>> remotes_;

  // Every session remote (engine_trace_every_remote.cpp): the server, and whether its sessions are LAN sessions.
  void MakeRemote(TDataSession& session);
  // The name the server serves `path` under, registered on first use.
  String ServedDirectory(const std::string& name, const String& path);
  std::unique_ptr<testserver::TTestServer> everyServer_;
  std::optional<bool> everyLan_;
  // The folders of the served directories, which have no path of their own at the client.
  std::map<const TDataDirectory*, String> servedFolders_;
  // Where the files of a directory's tables are.
  String FolderOf(TDataDirectory& directory) const;
  // The test loader and the damage commands write a table's files directly: a remote cursor's or directory's files
  // are the in-process server's, so the work runs there on the server's own cursor or directory (a local one runs
  // it in place).
  void OnTableCursor(TDataCursor& cursor, const std::function<void(TDataCursor&)>& work);
  void OnTableDirectory(TDataDirectory& directory, const std::function<void(TDataDirectory&)>& work);
};

} // namespace novrix
