// The information a table of a remote session takes from a server's replies (docs/remote-protocol.md, "Table
// information"): the static part when a cursor opens it, the variable part with every cursor reply.
#include <array>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_file.h"

namespace novrix {

void RaiseBadItem() { RaiseError(NOVRIX_UNCOMPRESS, "", "", "", "", "", "", ""); }

namespace {

// Whether every stored field of a remote table lies inside its records, so that no field access can leave a record
// buffer of the header's size.
bool FieldsFitRecord(const std::vector<TFieldDefinition>& fields, std::uint32_t recordSize,
                     std::uint16_t blobFieldCount) {
  // Stands before the loop because with no field, or only an auto-increment one, nothing below
  // looks at the record size.
  if (recordSize < kFirstFieldOffset) return false;
  std::size_t blobFields = 0;
  for (const TFieldDefinition& field : fields) {
    if (field.Computed) return false;
    if (field.FieldType == kFieldTypeBlob) ++blobFields;
    if (field.IsAutoInc()) {
      // The range test below is skipped for an auto-increment field, so its offset has to match
      // exactly.
      if (field.Offset != kAutoIncOffset) return false;
      continue;
    }
    // One byte besides PhysicalSize counts toward the field: with a PhysicalSize of 4 the record
    // must reach at least Offset + 5.
    if (field.Offset < kFirstFieldOffset || field.Offset + 1u + field.PhysicalSize > recordSize) return false;
  }
  return blobFields == blobFieldCount && blobFields <= kMaxBlobFieldCount;
}

} // namespace

// Header and fields are read into locals and checked together before a member changes, so a
// refused reply leaves this file's header and definitions as they were.
void TDataFile::UnpackStaticTableInfo(TReplySource& reply) {
  TDataHeader header;
  reply.UnpackExact(header.Bytes());
  // Tested before the count sizes the reservation and drives the loop.
  if (header.FieldCount() > kMaxFieldCount) RaiseBadItem();
  std::vector<TFieldDefinition> fields;
  fields.reserve(header.FieldCount());
  std::array<std::uint8_t, kFieldDefinitionSize> image{};
  for (std::uint16_t n = 0; n < header.FieldCount(); ++n) {
    reply.UnpackExact(image);
    fields.push_back(DecodeFieldDefinition(image));
  }
  if (!FieldsFitRecord(fields, header.RecordSize(), header.BlobFieldCount())) RaiseBadItem();
  header_ = header;
  ChangeFields() = std::move(fields);
  // Cleared after the list is replaced, so that definitions just taken from the server do not stay
  // marked as changed.
  fieldsChanged_ = false;
}

void TDataFile::TakeVariableTableInfo(std::uint32_t nextPhysical, std::uint32_t lastRecordID, double lastUpdated) {
  header_.SetNextPhysicalRecord(nextPhysical);
  header_.SetLastRecordID(lastRecordID);
  header_.SetStoredLastUpdated(lastUpdated);
}

void TIndexFile::UnpackStaticTableInfo(TReplySource& reply) {
  TIndexHeader header;
  reply.UnpackExact(header.Bytes());
  if (header.IndexCount() > kTextSlot) RaiseBadItem();
  header_ = header;
}

// Copies the whole part without a length test: the caller's span must fit the header from
// kIndexVariablePartOffset on.
void TIndexFile::TakeVariableTableInfo(std::span<const std::uint8_t> part) {
  std::copy(part.begin(), part.end(), header_.Bytes().begin() + kIndexVariablePartOffset);
}

void TBlobFile::UnpackStaticTableInfo(TReplySource& reply) { reply.UnpackExact(header_.Bytes()); }

void TDataTable::UnpackStaticTableInfo(TReplySource& reply, std::int64_t serverVersion) {
  // An older server sends no such item. For version 30799 the first flag in the reply is already
  // the attribute, and reading one too many would shift every later item.
  const bool readOnly = serverVersion >= kRemoteReadOnlyVersion ? reply.UnpackFlag() : false;
  const bool attribute = reply.UnpackFlag();
  dataFile_.UnpackStaticTableInfo(reply);
  indexFile_.UnpackStaticTableInfo(reply);
  // The block size comes from the data file, so that part has to be unpacked first.
  if (HasBlobFields()) blobFile_.SetBlockSize(dataFile_.GetBlobBlockSize());
  blobFile_.UnpackStaticTableInfo(reply);
  readOnlyAttribute_ = attribute;
  // Can only turn read-only on; a table already read-only stays so whatever the server sends.
  readOnly_ = readOnly_ || readOnly || attribute;
}

// Changes no member of the table, so a reply that fails halfway leaves the old values standing
// until TakeVariableTableInfo applies a complete set.
TDataTable::TVariableInfo TDataTable::ReadVariableTableInfo(TReplySource& reply) {
  TVariableInfo info;
  info.NextPhysicalRecord = reply.UnpackValue<std::uint32_t>();
  info.LastRecordID = reply.UnpackValue<std::uint32_t>();
  info.StoredLastUpdated = reply.UnpackValue<double>();
  reply.UnpackExact(info.IndexPart);
  return info;
}

void TDataTable::TakeVariableTableInfo(const TVariableInfo& info) {
  dataFile_.TakeVariableTableInfo(info.NextPhysicalRecord, info.LastRecordID, info.StoredLastUpdated);
  indexFile_.TakeVariableTableInfo(info.IndexPart);
}

} // namespace novrix
