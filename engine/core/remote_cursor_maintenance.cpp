// Implements docs/remote-protocol.md, "Cursor requests", for header access and table maintenance.
#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"

namespace novrix {

void TRemoteCursor::GetDataHeader(TDataHeader& header) {
  TRemoteClient& client = Begin(REQUEST_GETDATAHEADER);
  client.PackText(cursor_.tableName_);
  client.PackFlag(cursor_.inMemory_);
  Execute().UnpackExact(header.Bytes());
}

bool TRemoteCursor::RepairTable(bool verifyOnly, bool fixSignatures, bool sendProgress, bool sendLog,
                                bool forceIndexRebuild) {
  TRemoteClient& client = Begin(REQUEST_REPAIRTABLE);
  client.PackText(cursor_.tableName_);
  client.PackFlag(cursor_.inMemory_);
  client.PackFlag(verifyOnly);
  client.PackFlag(fixSignatures);
  client.PackFlag(sendProgress);
  client.PackFlag(sendLog);
  if (ServerVersion() >= kVersionSessionInfoText) client.PackFlag(forceIndexRebuild);
  Execute();
  return saved_.UnpackFlag();
}

void TRemoteCursor::UpgradeTable(bool sendProgress, bool sendLog) {
  TRemoteClient& client = Begin(REQUEST_UPGRADETABLE);
  client.PackText(cursor_.tableName_);
  client.PackFlag(cursor_.inMemory_);
  client.PackFlag(sendProgress);
  client.PackFlag(sendLog);
  Execute();
}

void TRemoteCursor::OptimizeTable(std::string_view indexName, bool noBackup, bool sendProgress) {
  TRemoteClient& client = Begin(REQUEST_OPTIMIZETABLE);
  client.PackText(cursor_.tableName_);
  client.PackFlag(cursor_.inMemory_);
  client.PackText(indexName);
  client.PackFlag(noBackup);
  client.PackFlag(sendProgress);
  Execute();
}

void TRemoteCursor::CopyTable(std::string_view database, std::string_view tableName, bool copyIndexes,
                              bool sendProgress) {
  TRemoteClient& client = Begin(REQUEST_COPYTABLE);
  client.PackText(database);
  client.PackText(tableName);
  client.PackFlag(copyIndexes);
  client.PackFlag(sendProgress);
  Execute();
  UnpackCursorInfo(saved_);
}

} // namespace novrix
