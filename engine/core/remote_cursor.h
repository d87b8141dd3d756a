// The remote form of a cursor: what a `TDataCursor` of a remote session does instead of working on local files. The
// cursor owns one `TRemoteCursor` when its session is remote, which is its backend for navigation and record blocks
// (cursor_backend.h), and forwards each further operation that has a remote form to it; the backend builds the
// request on the session's client (remote_client.h), sends it, serves the callback replies the server sends
// meanwhile, and applies the reply to the cursor (docs/remote-protocol.md, "Cursor requests") through the cursor's
// public operations: the reported position (TakeServerPosition), the index position, the record lock bookkeeping.
// Where the cursor's own state follows a reply in several steps (open, a saved memory image, the text-index
// parameters), the cursor runs the steps and asks the backend for the reply's parts.
//
// The server names the cursor by a u32 handle that it gave at creation. Every request starts with that handle; a handle
// of an earlier server session sends nothing (0x2C0C, and closing or freeing the cursor is done here only). The
// backend keeps a private copy of the last reply (`SaveReceiveBuffer`), so a multi-record reply of GetNextRecord or
// GetPriorRecord answers later calls without a request (`ReadMoreRecords`) while other cursors use the session, and
// the code of the last request it sent (some codes, which never change the cursor's position, are not recorded).
//
// Owned by its cursor, which outlives it; the session's thread only. Every count and size read from a reply is
// checked before it is used (records and bookmarks against the cursor's sizes, index positions against the index
// slots); a bad item raises 15002 and leaves the cursor as it was before the reply.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/cursor_backend.h"
#include "engine/core/remote_client.h"
#include "engine/core/remote_message.h"
#include "engine/core/table_structure.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/reply_source.h"
#include "engine/storage/request_sink.h"
#include "engine/support/word_lists.h"

namespace novrix {

class TDataCursor;
class TFilter;
struct TTextIndexParams;

// A reply read through the storage layer's interface (a remote table's information).
class TReplyItems final : public TReplySource {
public:
  explicit TReplyItems(TRemoteReply& reply) : reply_(reply) {}
  void UnpackExact(std::span<std::uint8_t> destination) override { reply_.UnpackExact(destination); }
  std::uint32_t RemainingReplySize() const override { return reply_.RemainingReplySize(); }

private:
  TRemoteReply& reply_;
};

// A request being built, written through the storage layer's interface (the BLOB values a post carries).
class TRequestItems final : public TRequestSink {
public:
  explicit TRequestItems(TRemoteClient& client) : client_(client) {}
  void Pack(std::span<const std::uint8_t> bytes) override { client_.Pack(bytes); }

private:
  TRemoteClient& client_;
};

class TRemoteCursor final : public TRemoteCallbackHandler, public TCursorBackend {
public:
  // Creates the cursor on the server (request 14) unless `noRemoteCreate`: a clone or a statement's result cursor
  // gets its handle later.
  TRemoteCursor(TDataCursor& cursor, bool noRemoteCreate);
  TRemoteCursor(const TRemoteCursor&) = delete;
  TRemoteCursor& operator=(const TRemoteCursor&) = delete;

  std::uint32_t Handle() const { return handle_.Value; }
  std::uint16_t GetLastRequestCode() const { return lastRequestCode_; }
  std::int32_t RemoteReadSize() const { return remoteReadSize_; }
  // At least 1.
  void SetRemoteReadSize(std::int32_t count);
  std::int32_t ServerRecordCount() const { return static_cast<std::int32_t>(serverRecordCount_); }

  // --- Messaging ---
  // Connects when needed, starts request `code` and packs the handle (0x2C0C, sending nothing, when it is stale).
  TRemoteClient& Begin(std::uint16_t code);
  // Sends the request, serves callback replies, checks the result and returns the reply to read: the private copy
  // of it, except for the requests that leave the last request as it was (their replies are read from the
  // session's buffer, so that a read-ahead survives them).
  TRemoteReply& Execute();
  // The private copy of the last reply; cursor replies are read from it.
  TRemoteReply& Saved() { return saved_; }
  void SaveReceiveBuffer();
  // Cursor information: the two position blocks, the server's record count, the table's variable information,
  // the bookmark, BOF and EOF; nothing is applied to the cursor or its table before every item has been read.
  void UnpackCursorInfo(TRemoteReply& reply);

  // The replies that describe the result cursor of a remote statement, read from `reply`:
  // result-set information: the cursor's handle, table name and its exclusive, in-memory, temporary, result-set and
  // source-table flags (the cursor is closed); result-set fields: a field count (at most 1024, and no more than the
  // reply can hold) and a definition each, from 30800 a computed one followed by its packed expression's byte count
  // and the packed expression, which become the cursor's field mapping. The result-set cursor information (the
  // cursor information and the active index position) is what the cursor's open takes (TakeOpenPosition).
  void UnpackResultSetInfo(TRemoteReply& reply);
  void UnpackResultSetFields(TRemoteReply& reply);

  // --- Cursor operations (their local forms are in data_cursor*.cpp; the backend's are marked override) ---
  // Opens on the server unless it has (a clone), then takes the table's static information when it comes; once the
  // cursor has set up its position, TakeOpenPosition takes the cursor information of the reply and answers the
  // index position it names, which the cursor makes active when it has its fields.
  void Open(bool alreadyOpenOnServer);
  std::uint8_t TakeOpenPosition();
  void Close();
  // Frees the server's cursor (request 18); failures are not reported: the cursor is going away.
  void Free() noexcept;
  // The server clones its cursor where this one stands; `clone`, the remote form of a new closed cursor, takes the
  // handle of the server's clone (the cursor then opens it with `alreadyOpenOnServer`).
  void CloneOnServer(TRemoteCursor& clone);
  void Refresh();
  void SuppressAutoInc(bool value);
  void SetToBegin() override;
  void SetToEnd() override;
  bool SetToRecordNumber(std::int32_t n) override;
  // The server always looks for changes.
  bool SetToBookmark(std::span<const std::uint8_t> bookmark, bool keepFlags, bool noChangeDetection) override;
  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> buffer, bool lock) override;
  std::uint16_t GetNextRecord(std::span<std::uint8_t> buffer) override;
  std::uint16_t GetPriorRecord(std::span<std::uint8_t> buffer) override;
  // The position and the count the last reply delivered.
  std::int32_t GetRecordNumber() const override;
  std::int32_t GetPhysicalRecordNumber() const override;
  std::int32_t GetRecordCount() const override { return ServerRecordCount(); }
  // The bookmark the last reply delivered, at the cursor's bookmark size.
  std::vector<std::uint8_t> GetBookmark() override;
  std::uint16_t CloneCurrentRecord(std::span<std::uint8_t> buffer);
  void AppendRecord(std::span<std::uint8_t> record, bool reposition);
  void ModifyRecord(std::span<std::uint8_t> record, bool unlock, bool reposition);
  void DeleteRecord(std::span<std::uint8_t> record, bool reposition);
  void CancelRecord();
  bool Find(bool isKey, std::span<const std::uint8_t> source, std::int32_t fieldCount, bool nearest,
            std::uint8_t partialLength, std::span<std::uint8_t> result) override;
  void SetRange(bool isKey, std::span<const std::uint8_t> low, std::int32_t lowFields,
                std::span<const std::uint8_t> high, std::int32_t highFields) override;
  void ResetRange() override;

  // --- Locks, flushing, positioning on other cursors (remote_cursor_tables.cpp) ---
  // The table's lock bookkeeping follows each request that changes a lock.
  void UserWriteLockTable();
  void UserWriteUnlockTable();
  void UserWriteUnlockRecord(std::uint32_t recordNumber);
  bool UserLockSemaphore(std::int32_t n, bool lock);
  // Asks the server only when the table knows of no lock (and, for a record, on a local network).
  bool TableIsLocked();
  bool RecordIsLocked();
  void FlushBuffers(bool force, bool adjust, bool dataChanged, bool indexChanged, bool blobChanged);
  void FlushOSBuffers();
  std::uint16_t SetToDataCursor(TDataCursor& other);
  std::uint16_t SetToRecordBuffer(std::span<const std::uint8_t> record, bool noChangeDetection);

  // --- Tables and indexes (remote_cursor_tables.cpp) ---
  // After the structure was verified on the client; the table is made by the server alone.
  void CreateTable(const TTableStructure& structure, const TTextIndexParams* params, bool overwrite);
  // The table gets its new structure on the server, which asks the data-lost callback through callback replies.
  void RestructureTable(const TTableStructure& structure, bool absentPrimaryAllowed, std::int32_t lastRecordID,
                        const std::vector<String>* stopWords, const TCharSet& spaceChars,
                        const TCharSet& includeChars, bool noBackup, bool progressWanted, bool dataLostWanted);
  void DeleteTable();
  void RenameTable(std::string_view newName);
  void EmptyTable();
  void AddIndex(TIndexDefinition& definition, bool primary, bool forServer);
  void DeleteIndex(std::string_view name, bool compact);
  void DeleteAllIndexes();
  void SetIndexName(std::string_view name);
  // The text-index parameters' remote form: the stop-word count (-1: none given) and words, then the space and the
  // include characters as texts of their members.
  // The table's parameters from the server (request 120, servers from 30400; older ones give empty parameters, an
  // empty list of stop words among them).
  TTextIndexParams GetTextIndexParams();
  static void PackTextIndexParams(TRemoteClient& client, const std::vector<String>* stopWords,
                                  const TCharSet& spaceChars, const TCharSet& includeChars);

  // --- BLOB values (remote_cursor_blob.cpp) ---
  // Servers from 3.11 let the client keep the open values: the cursor's open list holds them and only the open and
  // the last free of a value are sent (the record carrying the server's handles), the values the post needs travel
  // with the append or modify. Older servers hold the open values themselves and every call is sent; the record
  // buffer travels both ways, its BLOB fields holding the server's handles. Sizes and offsets are checked on the
  // client as the local calls check them before anything is sent, and every count in a reply against the request.
  bool ClientSideBlobs() const { return ServerVersion() >= kVersionClientBlobs; }
  // Opens the value of the field at `offset` of `record` on the server (the field holds its block reference, which
  // `buffer.FirstBlock` keeps) and gives `buffer` the server's handle and, for a stored value, the contents. A
  // status other than 0 is returned with nothing open; a bad reply frees the server's value again and raises 15002.
  std::uint16_t OpenClientBlob(std::uint16_t field, std::span<const std::uint8_t> record, std::size_t offset,
                               std::uint8_t openMode, bool physical, bool freeAtPost, TBlobBuffer& buffer);
  // Opens the server's value whose handle `serverRecord` holds in the field again, for writing and not to be freed
  // at post, so that the server's post keeps it as the client does; the reply's status.
  std::uint16_t KeepServerBlob(std::uint16_t field, std::span<const std::uint8_t> serverRecord, bool physical);
  // Frees the server's value whose handle `serverRecord` holds in the field; the reply's status.
  std::uint16_t FreeClientBlob(std::uint16_t field, std::span<const std::uint8_t> serverRecord, bool physical);
  std::uint16_t OpenBlob(std::uint16_t field, std::span<std::uint8_t> record, std::uint8_t openMode, bool physical,
                         bool freeAtPost, std::int32_t& size);
  std::uint16_t GetBlobSize(std::uint16_t field, std::span<const std::uint8_t> record, bool physical,
                            std::int32_t& size);
  std::uint16_t GetBlob(std::uint16_t field, std::span<const std::uint8_t> record, std::int64_t offset,
                        std::int64_t count, std::span<std::uint8_t> destination, std::int32_t& read, bool physical);
  std::uint16_t PutBlob(std::uint16_t field, std::span<std::uint8_t> record, std::int64_t offset, std::int64_t count,
                        std::span<const std::uint8_t> source, bool physical);
  std::uint16_t TruncateBlob(std::uint16_t field, std::span<std::uint8_t> record, std::int64_t length, bool physical);
  std::uint16_t FreeBlob(std::uint16_t field, std::span<std::uint8_t> record, bool physical);
  // Request 64; nothing for a table without BLOB fields.
  void FreeAllBlobs(bool all);

  // --- Record blocks (remote_cursor_blocks.cpp): the block call runs on the server, the areas travel whole ---
  std::uint16_t ReadRecordBlock(std::int32_t& count, std::span<std::uint8_t> records) override;
  std::uint16_t ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t n, std::int32_t& count, std::span<std::uint8_t> records,
                                        std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t offset, std::span<const std::uint8_t> bookmark,
                                        bool returnToBookmark, std::int32_t& count, std::span<std::uint8_t> bookmarks,
                                        std::span<std::uint8_t> records) override;
  std::uint16_t RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                   std::span<std::uint8_t> bookmarks) override;
  void DeleteRecordBlock(std::int32_t count, std::int32_t& deleted, std::span<std::uint8_t> bookmarks,
                         std::span<std::uint8_t> records) override;
  void AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed, std::span<std::uint8_t> bookmark,
                      std::span<std::uint8_t> record) override;
  void UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed, std::span<std::uint8_t> bookmark,
                         std::span<std::uint8_t> record) override;

  // --- Filters (remote_cursor_tables.cpp): each lives on the server too, under the handle it gives ---
  // Sends a new filter (an expression packed in the form the server's version reads, or a callback filter that the
  // server asks through callback replies) and stores the server's handle and level in it.
  void AddFilter(TFilter& filter);
  // Drop (71), activate (72) or deactivate (73) the filter of that server handle (0: all); the reply is the cursor
  // information.
  void FilterRequest(std::uint16_t code, std::uint32_t filterHandle);

  // --- The table's memory image (remote_cursor_maintenance.cpp): the server reads and writes the files ---
  void BeginBufferLoad();
  void EndBufferLoad();
  void BeginBufferSave();
  // Sends the image; the reply brings the table's new static information and the cursor's, and the index position
  // it answers, which the cursor makes active once it has taken the table's fields again.
  std::uint8_t EndBufferSave();

  // --- Maintenance (remote_cursor_maintenance.cpp): the server does the work and reports through callbacks ---
  // The closed table's header.
  void GetDataHeader(TDataHeader& header);
  bool RepairTable(bool verifyOnly, bool fixSignatures, bool sendProgress, bool sendLog, bool forceIndexRebuild);
  void UpgradeTable(bool sendProgress, bool sendLog);
  void OptimizeTable(std::string_view indexName, bool noBackup, bool sendProgress);
  void CopyTable(std::string_view database, std::string_view tableName, bool copyIndexes, bool sendProgress);
  // Import (115) or export (116) of delimited text by the server; a column without a field travels as a definition
  // of zeros.
  void ExchangeTable(std::uint16_t code, std::string_view fileName, char delimiter,
                     std::span<const TFieldDefinition* const> fields, std::string_view dateFormat,
                     std::string_view timeFormat, char decimalSeparator, bool firstLineNames, bool sendProgress);

  // --- TRemoteCallbackHandler: callback replies 0 to 10, 15 and 16 reach the cursor's callbacks ---
  bool ServeCallback(std::uint16_t type, TRemoteClient& client) override;

private:
  TRemoteClient& Client() const;
  // The cursor's open table (0x2205 while closed).
  TDataTable& Table() const;
  std::int64_t ServerVersion() const;
  // The handle, then the bookmark, BOF and EOF: where the client's cursor stands, which the server's may have left
  // while it read ahead.
  TRemoteClient& BeginAtPosition(std::uint16_t code);
  // The handle, then the table's name and in-memory flag: a request on the table by name.
  TRemoteClient& BeginOnTable(std::uint16_t code);
  void PackPosition(TRemoteClient& client, TRemoteCursor& of);
  // A request whose reply is one flag.
  bool FlagRequest(TRemoteClient& client);
  // A request whose reply is a status and the cursor information.
  std::uint16_t StatusRequest(TRemoteClient& client);
  // A request whose reply is the cursor information.
  void PositionRequest(TRemoteClient& client);
  // The record of the table's size as the first bytes of the caller's buffer (0x2701 for a shorter one).
  std::span<const std::uint8_t> StoredRecord(std::span<const std::uint8_t> record) const;
  // One answer of a record reply: status, cursor information, record (copied into `buffer`, which is cleared for a
  // status other than 0).
  std::uint16_t ReadAnswer(std::span<std::uint8_t> buffer);
  // The record item of the saved reply into the caller's buffer with the computed fields calculated.
  void TakeRecord(std::span<std::uint8_t> buffer);
  std::uint16_t ReadRecord(std::uint16_t code, std::span<std::uint8_t> buffer);
  bool StaticInfoExpected() const;
  void DropRecordLock(std::uint32_t recordNumber);
  bool Pessimistic() const;
  // The areas of `slots` records and bookmarks at the cursor's sizes, cut from the caller's; 0x2701 for a negative
  // count or a caller's area too short.
  std::span<std::uint8_t> RecordArea(std::span<std::uint8_t> records, std::int32_t slots) const;
  std::span<std::uint8_t> BookmarkArea(std::span<std::uint8_t> bookmarks, std::int32_t slots) const;
  // The caller's bookmark at the cursor's bookmark size; 0x2701 when it is shorter.
  std::span<const std::uint8_t> BookmarkKey(std::span<const std::uint8_t> bookmark) const;
  // Runs a block request and takes its reply: status, the count (at most `limit`), a second count, the two areas
  // (exactly as large as the caller's) and the cursor information.
  std::uint16_t BlockCall(std::int32_t limit, std::int32_t& count, std::int32_t* second,
                          std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks);
  // A block request that sends `count` records and bookmarks and has them back in place; `second` takes the
  // reply's second count.
  std::uint16_t SendRecordBlock(std::uint16_t code, std::int32_t count, std::int32_t* second,
                                std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks);
  // 129 to 132: next, prior, first, last.
  std::uint16_t ReadRecordBlock(std::uint16_t code, std::int32_t& count, std::span<std::uint8_t> records,
                                std::span<std::uint8_t> bookmarks);
  // 136 and 137.
  void WriteRecordBlock(std::uint16_t code, std::int32_t& count, std::span<const std::uint8_t> packed,
                        std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record);
  // Request 62 for the field's value of `serverRecord` (the record as the server knows it, its handles the server's),
  // from 3.11: the reply, whose status and record the caller reads.
  TRemoteReply& OpenOnServer(std::uint16_t field, std::span<const std::uint8_t> serverRecord, std::uint8_t openMode,
                             bool physical, bool freeAtPost);
  // Starts a BLOB request: the field number, the record and the physical flag follow the handle.
  TRemoteClient& BeginBlob(std::uint16_t code, std::uint16_t field, std::span<const std::uint8_t> record);
  // The record the reply brings back into the caller's buffer.
  void TakeBlobRecord(TRemoteReply& reply, std::span<std::uint8_t> record);
  // The record an append or modify sends (with client-side values, as the server knows it), and after the flags the
  // values the post writes. Once the server posted, the values are no longer modified, those freed at post go, and
  // each BLOB field of the record that held a handle holds the client's handle again (the reply's is the server's),
  // as a local post leaves it.
  void PackPostedRecord(TRemoteClient& client, std::span<const std::uint8_t> record);
  void PackPostedBlobs(TRemoteClient& client);
  void TakePostedBlobs(std::span<const std::uint8_t> asSent, std::span<std::uint8_t> record);
  // The fields of `record` whose sent value (`asSent`) held a handle get it back.
  void KeepClientBlobHandles(std::span<const std::uint8_t> asSent, std::span<std::uint8_t> record) const;
  // Frees on the server the copies of values a post frees here that the server's post left open.
  void FreeServerCopiesLeftOpen();
  // A reply that ends an index change: the index header, the cursor information and the active index position.
  void TakeIndexChange();
  // A table's layout as creation and restructuring send it: language to BLOB block size, the fields, the index
  // count and definitions, and from 30400 the text index and its parameters.
  void PackLayout(TRemoteClient& client, const TTableLayout& layout, const std::vector<String>* stopWords,
                  const TCharSet& spaceChars, const TCharSet& includeChars);
  // The index position a reply names; 15002 for a slot the table's header does not have.
  std::uint8_t ReadIndexPosition(TRemoteReply& reply);

  TDataCursor& cursor_;
  TServerHandle handle_;
  std::uint16_t lastRequestCode_ = 0;
  std::int32_t remoteReadSize_ = 1;
  std::uint32_t serverRecordCount_ = 0;
  std::vector<std::uint8_t> bookmark_;
  TRemoteReply saved_;
};

} // namespace novrix
