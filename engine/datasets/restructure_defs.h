// The structure a table component gives its table when it restructures it: `TRestructureFieldDefs`, one definition
// per field of the new structure (with the default, minimum and maximum expressions, the description and the forced
// letter case that plain field definitions lack), and `TRestructureIndexDefs`, one definition per index (with its key
// compression). Both lists can be read from the table's current structure and edited, or built from nothing.
//
// Ownership: a table component owns one list of each; a list owns its definitions (plain values). A list reads the
// table through the reader its owner installs, and only while it is not up to date: any addition, insertion,
// deletion, move or clearing, and any property change of the table, makes it out of date, so `Update` after edits
// refills it from the table and the edits are gone. Threads: the thread of the owning table.
//
// Invariants: field names are unique ignoring case, each field's size fits its type (string, fixed-char, bytes and
// var-bytes 1..250, BCD 0..32 as its decimals, every other type 0); index names are unique ignoring case (empty names,
// as the primary index has, are not compared). A refused addition leaves the list unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/field_definition.h"
#include "engine/storage/index_header.h"
#include "platform/data/definitions.h"
#include "platform/data/field_types.h"

namespace novrix {

using qv::String;
using qv::TFieldType;

enum class TFieldCharCase : std::uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
enum class TIndexCompression : std::uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";

struct TRestructureFieldDef {
  String Name;
  TFieldType DataType = TFieldType::ftUnknown;
  bool Required = false;
  // Characters for string and fixed-char, bytes for bytes and var-bytes, decimals for BCD, else 0.
  std::uint16_t Size = 0;
  // The field's number in the table's field list (the one it keeps through the restructure).
  std::int32_t FieldNo = 0;
  String DefaultValue;
  String MinimumValue;
  String MaximumValue;
  String Description;
  TFieldCharCase CharCase = TFieldCharCase::fcNoChange;
};

// Raises "Invalid field size" unless `size` fits `type`.
void CheckRestructureFieldSize(TFieldType type, int size);

class TRestructureFieldDefs {
public:
  using TReader = std::function<void(TRestructureFieldDefs& list)>;

  TRestructureFieldDefs() = default;
  // The reader refills the list from the table (through AddFieldDefinition) for Update.
  void SetReader(TReader reader) { reader_ = std::move(reader); }

  void Add(const String& name, TFieldType type, int size, bool required, const String& defaultValue,
           const String& minimum, const String& maximum, const String& description, TFieldCharCase charCase,
           std::int32_t fieldNo);
  void Add(std::int32_t fieldNo, const String& name, TFieldType type, int size = 0, bool required = false,
           const String& defaultValue = "", const String& minimum = "", const String& maximum = "",
           const String& description = "", TFieldCharCase charCase = TFieldCharCase::fcNoChange);
  void Insert(int position, std::int32_t fieldNo, const String& name, TFieldType type, int size = 0,
              bool required = false, const String& defaultValue = "", const String& minimum = "",
              const String& maximum = "", const String& description = "",
              TFieldCharCase charCase = TFieldCharCase::fcNoChange);
  // Checked as Add and placed at `position` (clamped to the list).
  void Insert(int position, const TRestructureFieldDef& definition);
  void Delete(int position);
  void Move(int from, int to);
  void Clear();
  // A copy of every definition of `other`, in order, each added with the checks of Add.
  void Assign(const TRestructureFieldDefs& other);
  // Appends the framework form of a field of the table (its type adjusted by the subtype; a type the framework
  // lacks is skipped).
  void AddFieldDefinition(const TFieldDefinition& field);
  // Refills the list from the table when it is not up to date.
  void Update();
  // Raises "Field '%s' not found" for a name not listed (case ignored).
  const TRestructureFieldDef& Find(const String& name) const;
  int IndexOf(const String& name) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const TRestructureFieldDef& Item(int position) const { return items_.at(static_cast<std::size_t>(position)); }
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

private:
  void Place(int position, TRestructureFieldDef definition);

  std::vector<TRestructureFieldDef> items_;
  bool updated_ = false;
  TReader reader_;
};

struct TRestructureIndexDef {
  String Name;
  // Field names separated by ";"; at most 16 reach the engine.
  String Fields;
  qv::TIndexOptions Options;
  TIndexCompression Compression = TIndexCompression::icNone;
};

class TRestructureIndexDefs {
public:
  using TReader = std::function<void(TRestructureIndexDefs& list)>;

  TRestructureIndexDefs() = default;
  void SetReader(TReader reader) { reader_ = std::move(reader); }

  void Add(const String& name, const String& fields, qv::TIndexOptions options,
           TIndexCompression compression = TIndexCompression::icNone);
  void Delete(int position);
  void Clear();
  void Assign(const TRestructureIndexDefs& other);
  void Update();
  int IndexOf(const String& name) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const TRestructureIndexDef& Item(int position) const { return items_.at(static_cast<std::size_t>(position)); }
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  // After Update: among the definitions that are neither descending nor expression indexes (and, when asked,
  // are case-insensitive), the first whose fields equal `fields`, else the first whose fields begin with `fields`
  // followed by ";"; names compare ignoring case. Null when none.
  const TRestructureIndexDef* GetIndexForFields(const String& fields, bool caseInsensitive);
  // Raises "No index for fields '%s'" when GetIndexForFields(fields, false) finds none.
  const TRestructureIndexDef& FindIndexForFields(const String& fields);
  // Moves the definition at `position` to the front, the others keeping their order.
  void MoveToFront(int position);

private:
  std::vector<TRestructureIndexDef> items_;
  bool updated_ = false;
  TReader reader_;
};

// The new structure as the engine's restructure takes it.
struct TRestructureArrays {
  std::vector<TFieldDefinition> Fields;
  // The primary index at 0 (zero-filled when the list has none), the secondary indexes from 1, "Sys Text" at 32.
  std::vector<TIndexDefinition> Indexes;
  std::uint8_t SecondaryCount = 0;
};

// Encodes the lists for the engine: each field with its number, name (30 characters), types, size (decimals for
// BCD), required flag, letter case and its default, minimum, maximum and description (50 characters each); each
// index with its options, compression and key fields (their field numbers, at most 16). A primary index listed after
// the first is first moved to the front of `indexes`. "Sys Text" gets `textIndexFields`. A key field missing from
// `fields` raises "Field '%s' not found"; more than 31 secondary indexes raise the engine's index limit.
TRestructureArrays EncodeRestructure(const TRestructureFieldDefs& fields, TRestructureIndexDefs& indexes,
                                     const std::vector<String>& textIndexFields);

// The names of a ";"-separated field list, blanks trimmed, empty names dropped.
std::vector<String> SplitFieldNames(const String& fields);
// Whether the ";"-separated list `indexFields` equals `fields` or begins with it followed by ";" (case ignored);
// `exact` asks for equality only.
bool IndexFieldsMatch(const String& indexFields, const String& fields, bool exact);

} // namespace novrix
