// Implements docs/remote-protocol.md, "Cursor requests", for header access and table maintenance.
#include <array>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"

namespace novrix {

// --- Memory image ---

void TRemoteCursor::BeginBufferLoad() {
  Begin(REQUEST_BEGINBUFFERLOAD);
  // The items read from the reply itself, so the image has to be taken before another request is
  // run.
  TReplyItems items(Execute());
  Table().Image().TakeRemoteImage(items);
}

void TRemoteCursor::EndBufferLoad() {
  Begin(REQUEST_ENDBUFFERLOAD);
  // Dropped before Execute, so the client's image is gone even if the request raises.
  Table().Image().Abandon();
  Execute();
}

// The client's side of the save starts after the server has answered, so a request that raises
// leaves no local save begun.
void TRemoteCursor::BeginBufferSave() {
  Begin(REQUEST_BEGINBUFFERSAVE);
  Execute();
  Table().Image().BeginRemoteSave();
}

// Sends the image as its byte count followed by the bytes. The reply is then read in a fixed
// order: static table information, cursor information, index position.
std::uint8_t TRemoteCursor::EndBufferSave() {
  TDataTable& table = Table();
  TRemoteClient& client = Begin(REQUEST_ENDBUFFERSAVE);
  const auto image = table.Image().Bytes();
  client.PackValue<std::uint32_t>(static_cast<std::uint32_t>(image.size()));
  client.Pack(image);
  // Must come after Pack, which still reads the image, and before Execute, so that a failed
  // request does not leave the image behind.
  table.Image().Abandon();
  TRemoteReply& reply = Execute();
  TReplyItems items(reply);
  table.UnpackStaticTableInfo(items, ServerVersion());
  UnpackCursorInfo(reply);
  return ReadIndexPosition(reply);
}

// --- Maintenance ---

void TRemoteCursor::GetDataHeader(TDataHeader& header) {
  BeginOnTable(REQUEST_GETDATAHEADER);
  Execute().UnpackExact(header.Bytes());
}

bool TRemoteCursor::RepairTable(bool verifyOnly, bool fixSignatures, bool sendProgress, bool sendLog,
                                bool forceIndexRebuild) {
  TRemoteClient& client = BeginOnTable(REQUEST_REPAIRTABLE);
  client.PackFlag(verifyOnly);
  client.PackFlag(fixSignatures);
  client.PackFlag(sendProgress);
  client.PackFlag(sendLog);
  // Sent last and just to servers that know it; an older server gets a request that ends with
  // sendLog.
  if (ServerVersion() >= kVersionSessionInfoText) client.PackFlag(forceIndexRebuild);
  Execute();
  return saved_.UnpackFlag();
}

void TRemoteCursor::UpgradeTable(bool sendProgress, bool sendLog) {
  TRemoteClient& client = BeginOnTable(REQUEST_UPGRADETABLE);
  client.PackFlag(sendProgress);
  client.PackFlag(sendLog);
  Execute();
}

void TRemoteCursor::OptimizeTable(std::string_view indexName, bool noBackup, bool sendProgress) {
  TRemoteClient& client = BeginOnTable(REQUEST_OPTIMIZETABLE);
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

// Shared by the requests that differ in their code but send the same layout. The two version tests
// decide which values are packed, and their places in the order must stay as they are.
void TRemoteCursor::ExchangeTable(std::uint16_t code, std::string_view fileName, char delimiter,
                                  std::span<const TFieldDefinition* const> fields, std::string_view dateFormat,
                                  std::string_view timeFormat, char decimalSeparator, bool firstLineNames,
                                  bool sendProgress) {
  TRemoteClient& client = BeginAtPosition(code);
  client.PackText(fileName);
  client.PackValue<char>(delimiter);
  client.PackValue<std::uint16_t>(static_cast<std::uint16_t>(fields.size()));
  std::array<std::uint8_t, kFieldDefinitionSize> image{};
  for (const TFieldDefinition* field : fields) {
    // The one buffer serves each field in turn, so it is cleared to keep bytes of the field before
    // out of the next image. A null entry goes out as zeros, which keeps the number of images
    // equal to the count already packed.
    image.fill(0);
    if (field != nullptr) EncodeFieldDefinition(*field, image);
    client.Pack(image);
  }
  if (ServerVersion() >= kVersionLockProtocol) {
    client.PackText(dateFormat);
    client.PackText(timeFormat);
    client.PackValue<char>(decimalSeparator);
  }
  // Tested apart from the formats above, as it depends on a different version.
  if (ServerVersion() >= kVersionServerName) client.PackFlag(firstLineNames);
  client.PackFlag(sendProgress);
  UnpackCursorInfo(Execute());
}

} // namespace novrix
