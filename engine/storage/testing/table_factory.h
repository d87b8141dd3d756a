// Tables for tests: a directory stand-in and a factory that turns fields and indexes into a created table whose
// files hold written headers and definitions, ready to be opened. Later layers' tests build their tables with it.
//
// The directory owns nothing; tables made by the factory belong to the caller and must be destroyed before the
// directory. In-memory tables live in the process's file list (or the list a test installed) under their bare names
// (the in-memory directory has no path); disk tables in the directory's folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_table.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_header.h"

namespace novrix::testing {

class FakeDirectory final : public TDirectoryLink {
public:
  explicit FakeDirectory(String path = "") : path(std::move(path)) {}
  String GetDirectoryPath() const override { return path; }
  String GetProperDataDirectoryName() const override { return "Calls DB"; }
  const TStorageSettings& GetSettings() const override { return settings; }
  bool VerifyExpression(std::string_view, std::uint8_t) const override { return true; }

  String path;
  TStorageSettings settings;
};

inline TFieldDefinition MakeField(std::string name, std::uint8_t type, std::uint8_t size = 0, std::uint8_t subType = 0) {
  TFieldDefinition field;
  field.FieldName = std::move(name);
  field.FieldType = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

// What a table is made of: fields (numbered 1..F by the factory), the key fields of the primary index (none: no
// primary index) and the secondary indexes as name, key field numbers and uniqueness.
struct TableSpec {
  struct Secondary {
    Secondary(std::string name, std::vector<std::uint16_t> fields, bool unique = false)
        : Name(std::move(name)), Fields(std::move(fields)), Unique(unique) {}
    std::string Name;
    std::vector<std::uint16_t> Fields;
    bool Unique = false;
    bool Descending = false;        // the whole index
    bool CaseInsensitive = false;
    std::uint8_t Compression = 0;
    std::vector<bool> FieldDescending; // per key field; missing entries are ascending
  };
  std::vector<TFieldDefinition> Fields;
  std::vector<std::uint16_t> PrimaryKey;
  std::vector<Secondary> Indexes;
  std::uint16_t BlobBlockSize = 0; // 0 stands for 512
  bool Encrypted = false;
  String Password;
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
};

class TableFactory {
public:
  explicit TableFactory(FakeDirectory& directory, bool inMemory = true) : directory_(directory), inMemory_(inMemory) {}

  // An index definition over the given fields with the key size they give.
  static TIndexDefinition KeyOver(const std::vector<TFieldDefinition>& fields, const std::string& name,
                                  const std::vector<std::uint16_t>& keyFields, bool unique) {
    TIndexDefinition d;
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    d.KeyFieldCount = static_cast<std::uint8_t>(keyFields.size());
    std::uint32_t size = unique ? 0 : kKeySuffixSize;
    for (std::size_t i = 0; i < keyFields.size(); ++i) {
      d.KeyFields[i] = keyFields[i];
      const TFieldDefinition& field = fields[keyFields[i] - 1u];
      size += 1u + (field.FieldType == kFieldTypeBCD ? 8u : PhysicalFieldSize(field.FieldType, field.Size));
    }
    d.KeySize = static_cast<std::uint16_t>(size);
    return d;
  }

  static TTableLayout Layout(const TableSpec& spec) {
    TTableLayout layout;
    layout.Data.Fields = spec.Fields;
    for (std::size_t i = 0; i < layout.Data.Fields.size(); ++i) {
      layout.Data.Fields[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
    }
    layout.Data.BlobBlockSize = spec.BlobBlockSize;
    layout.Data.Encrypted = spec.Encrypted;
    layout.Data.Password = spec.Password;
    layout.Data.LanguageID = spec.LanguageID;
    layout.Data.SortID = spec.SortID;
    if (!spec.PrimaryKey.empty()) layout.Primary = KeyOver(layout.Data.Fields, "", spec.PrimaryKey, true);
    for (const TableSpec::Secondary& index : spec.Indexes) {
      TIndexDefinition d = KeyOver(layout.Data.Fields, index.Name, index.Fields, index.Unique);
      d.Descending = index.Descending ? 1 : 0;
      d.CaseInsensitive = index.CaseInsensitive ? 1 : 0;
      d.Compression = index.Compression;
      for (std::size_t i = 0; i < index.FieldDescending.size(); ++i) d.FieldDescending[i] = index.FieldDescending[i];
      layout.Secondary.push_back(d);
    }
    return layout;
  }

  // Creates the table's files with headers and definitions written, and returns the table closed, with its name
  // and in-memory flag set.
  std::unique_ptr<TDataTable> Create(const std::string& name, const TableSpec& spec) {
    auto table = Closed(name);
    table->SetExclusive(true);
    table->CreateTable(Layout(spec));
    table->FlushBuffers(false, true, true, true, false);
    table->CloseTable(false);
    table->SetExclusive(false);
    return table;
  }

  // A closed table object for an existing (or missing) table of the directory.
  std::unique_ptr<TDataTable> Closed(const std::string& name) {
    auto table = std::make_unique<TDataTable>(directory_);
    table->SetTableName(name);
    table->SetInMemory(inMemory_);
    return table;
  }

private:
  FakeDirectory& directory_;
  bool inMemory_;
};

} // namespace novrix::testing
