// The check and repair of a data file's header and field definitions against each other and the file's size
// (docs/data-file-format.md, "Invariants").
#include <algorithm>
#include <functional>

#include "engine/errors/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/support/word_lists.h"
#include "platform/os/os_locale.h"

namespace novrix {

namespace {

constexpr std::size_t kMaxLogLine = 255;

// Strips bytes up to and including the space at both ends, so control characters go too. The cast
// to unsigned keeps bytes above 127, which a signed char would make negative and so strip.
String Trimmed(std::string_view name) {
  while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
  return String(name);
}

// Counts bytes, not characters; a text shorter than `length` comes back whole.
String Cut(std::string_view text, std::size_t length) { return String(text.substr(0, std::min(text.size(), length))); }

// Expects a name already trimmed. The empty test must stay first, since `front()` of an empty view
// is undefined.
bool NameFailsRules(std::string_view trimmed) {
  return trimmed.empty() || !IsAlpha(static_cast<std::uint8_t>(trimmed.front())) ||
         trimmed.size() > kMaxFieldNameLength;
}

// The field tests shared by check and repair, over the header's language.
class FieldRules {
public:
  // Holds a reference to the definitions, not a copy, so a rename made by a repair counts in the
  // next duplicate test. The vector must outlive this object.
  FieldRules(std::vector<TFieldDefinition>& fields, std::uint16_t languageID, std::uint16_t sortID)
      : fields_(fields), languageID_(languageID), sortID_(sortID) {}

  bool SameName(std::string_view a, std::string_view b) const {
    String ta = Trimmed(a), tb = Trimmed(b);
    // Names are compared under the header's language and sort identifiers, so whether two names
    // clash can depend on the table's locale.
    return qv::OSCompareStrings(languageID_, sortID_, ta, tb, 0, true) == 0;
  }

  // Positions (0-based) of the other fields whose trimmed name equals `name`.
  std::vector<std::size_t> Duplicates(std::size_t self, std::string_view name) const {
    std::vector<std::size_t> found;
    for (std::size_t j = 0; j < fields_.size(); ++j) {
      if (j != self && SameName(fields_[j].FieldName, name)) found.push_back(j);
    }
    return found;
  }

  // "_" + position + "_" + name, cut to 30 and, while another field has it, given a numbered ending.
  String UniqueName(std::size_t self, std::string_view name) const {
    // `self` is 0-based and the name shows the 1-based position: "Name" at index 1 becomes
    // "_2_Name" and, if that is taken, "_2_Name_2".
    String base = "_" + std::to_string(self + 1) + "_" + Trimmed(name);
    String candidate = Cut(base, kMaxFieldNameLength);
    for (int suffix = 2; !Duplicates(self, candidate).empty(); ++suffix) {
      String ending = "_" + std::to_string(suffix);
      // The base is shortened by the length of the ending, so the result never passes the limit:
      // with a limit of 30, "_2" leaves 28 bytes of the base and "_10" leaves 27.
      candidate = Cut(base, kMaxFieldNameLength - ending.size()) + ending;
    }
    return candidate;
  }

private:
  std::vector<TFieldDefinition>& fields_;
  std::uint16_t languageID_;
  std::uint16_t sortID_;
};

// One repair or verification run: the log lines and whether anything was found.
class RepairLog {
public:
  RepairLog(TCursorLink& cursor, bool verifyOnly) : cursor_(cursor), verifyOnly_(verifyOnly) {}

  bool Repairing() const { return !verifyOnly_; }
  bool Clean() const { return clean_; }

  // A finding that repair fixes: `fix` runs in repair mode.
  void Fixable(const String& text, const std::function<void()>& fix) {
    // The line is logged before `fix` runs, and callers build `text` earlier still, so the log
    // describes the state that was found.
    Line(verifyOnly_ ? text : text + ", error fixed");
    if (!verifyOnly_) fix();
  }
  void Unfixable(const String& text) { Line(verifyOnly_ ? text : text + ", error cannot be fixed"); }

private:
  void Line(const String& text) {
    // A finding counts even when it is then fixed, so a repair that mends everything still reports
    // that the header was not clean.
    clean_ = false;
    cursor_.DoRepairLog(Cut(text, kMaxLogLine));
  }

  TCursorLink& cursor_;
  bool verifyOnly_;
  bool clean_ = true;
};

} // namespace

// Stops at the first fault. Version and locale come first because they have error codes of their
// own; the later faults all raise NOVRIX_HEADERCORRUPT.
void TDataFile::CheckHeader() {
  if (header_.Version() != kDataFileVersion) RaiseTableError(NOVRIX_OLDVERSION);
  std::uint16_t language = GetLanguageID();
  if (language != 0 && !qv::OSValidLocale(qv::OSLocaleID(language, GetSortID()))) {
    RaiseTableError(NOVRIX_CANNOTLOADLDDRV);
  }
  // The values derived from type and size are refreshed first, because the offset walk below adds
  // up `PhysicalSize`. Going through `ChangeFields` moves FieldsGeneration on, so anything derived
  // from the definitions before this check counts as outdated.
  for (TFieldDefinition& field : ChangeFields()) {
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
  }
  FieldRules rules(fields_, language, GetSortID());
  // Running offset of the next field; after the loop it is the record length the definitions call
  // for. With physical sizes 4 and 10, the second field must lie at kFirstFieldOffset + 5 and the
  // record size must be kFirstFieldOffset + 16.
  std::uint32_t offset = kFirstFieldOffset;
  std::size_t blobFields = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const TFieldDefinition& field = fields_[i];
    String name = Trimmed(field.FieldName);
    bool bad = NameFailsRules(name) || !rules.Duplicates(i, name).empty();
    bad = bad || std::any_of(fields_.begin(), fields_.end(), [&](const TFieldDefinition& other) {
            return &other != &field && other.FieldNumber == field.FieldNumber;
          });
    bad = bad || field.FieldType == 0;
    // Only result columns are computed; a stored table never holds one.
    bad = bad || field.Computed;
    // A type without a declared size must store 0 here; other types may go up to kMaxDeclaredSize.
    bad = bad || (field.HasDeclaredSize() ? field.Size > kMaxDeclaredSize : field.Size != 0);
    bad = bad || !table_.VerifyExpression(field.DefaultValue, field.FieldType) ||
          !table_.VerifyExpression(field.MinValue, field.FieldType) ||
          !table_.VerifyExpression(field.MaxValue, field.FieldType);
    bad = bad || (field.FieldType != kFieldTypeBCD && field.Decimals != 0);
    // An auto-increment field has a fixed place in the record and takes no room in the run of
    // fields, so `offset` does not move for it.
    if (field.IsAutoInc()) {
      bad = bad || field.Offset != kAutoIncOffset;
    } else {
      bad = bad || field.Offset != offset;
      offset += field.PhysicalSize + 1u;
    }
    // Field numbers must equal the 1-based positions, without gaps or reordering.
    bad = bad || field.FieldNumber != i + 1;
    if (bad) RaiseTableError(NOVRIX_HEADERCORRUPT);
    if (field.FieldType == kFieldTypeBlob) ++blobFields;
  }
  if (GetRecordSize() != offset) RaiseTableError(NOVRIX_HEADERCORRUPT);
  // Runs after the record size has been matched with the definitions, since the counts are found
  // by dividing the file by that size.
  CheckCounts();
  // A stored block size word of 0 reads as 512 and passes, while 65536 has low 16 bits of 0 and
  // fails.
  if (header_.BlobBlockSize() < kMinBlobBlockSize || GetBlobFieldCount() != blobFields ||
      blobFields > kMaxBlobFieldCount) {
    RaiseTableError(NOVRIX_HEADERCORRUPT);
  }
}

void TDataFile::CheckCounts() {
  const std::int64_t r = GetRecordSize();
  const std::int64_t size = GetSize();
  const std::int64_t data = DataOffsetOf(GetFieldCount());
  // The zero test comes first because the remainder would otherwise divide by zero. With 2 fields
  // the records begin at 127 + 2 * 768 = 1663; a file of 1963 bytes and record size 100 then holds
  // 3 records, and the next physical number must be 4.
  if (r == 0 || size < data || (size - data) % r != 0) RaiseTableError(NOVRIX_HEADERCORRUPT);
  const std::int64_t records = (size - data) / r;
  if (static_cast<std::int64_t>(header_.NextPhysicalRecord()) != records + 1) RaiseTableError(NOVRIX_HEADERCORRUPT);
  // Read as signed, so a stored value above 0x7FFFFFFF turns negative and is refused. 0 is
  // accepted and names no record.
  const std::int32_t nextFree = static_cast<std::int32_t>(header_.NextFreeRecord());
  if (nextFree < 0 || nextFree > records) RaiseTableError(NOVRIX_HEADERCORRUPT);
}

// Walks the definitions first, then the record length, the file size and the counters, as each
// step relies on the values settled before it. In repair mode later tests see the earlier fixes;
// in verification they see the values as found.
bool TDataFile::RepairHeader(TCursorLink& cursor, bool verifyOnly) {
  RepairLog log(cursor, verifyOnly);
  for (TFieldDefinition& field : ChangeFields()) {
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
  }
  FieldRules rules(fields_, GetLanguageID(), GetSortID());
  // Without the type and size of every field the record layout is unknown: no offset is recomputed, no record
  // length taken and nothing cut from the file, and nothing is written; the caller refuses the header.
  const bool layoutKnown = std::none_of(fields_.begin(), fields_.end(), [](const TFieldDefinition& field) {
    return field.FieldType == 0 || (field.HasDeclaredSize() && field.Size == 0);
  });
  const String tableHeader = " in table header";
  std::uint32_t offset = kFirstFieldOffset;
  std::size_t blobFields = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TFieldDefinition& field = fields_[i];
    // The name as found; the tests below use this copy, while the fixes work on `field.FieldName`,
    // so several fixes to one name build on each other.
    const String name = Trimmed(field.FieldName);
    const String number = std::to_string(field.FieldNumber);
    auto about = [&](std::string_view what) { return String(what) + " for field " + field.FieldName + tableHeader; };
    if (name.empty()) {
      log.Fixable("Invalid field name (blank) for field # " + number + tableHeader, [&] {
        // Uses the stored field number, which may be wrong or repeated at this point, so the new
        // name can clash with another field and is then made unique.
        field.FieldName = Cut("Repaired_Fld" + number, kMaxFieldNameLength);
        if (!rules.Duplicates(i, field.FieldName).empty()) field.FieldName = rules.UniqueName(i, field.FieldName);
      });
    }
    if (!name.empty() && !IsAlpha(static_cast<std::uint8_t>(name.front()))) {
      log.Fixable(about("Invalid field name (first character)"),
                  [&] { field.FieldName = Cut("_" + Trimmed(field.FieldName), kMaxFieldNameLength); });
    }
    if (name.size() > kMaxFieldNameLength) {
      log.Fixable(about("Invalid field name (too long)"),
                  [&] { field.FieldName = Cut(Trimmed(field.FieldName), kMaxFieldNameLength); });
    }
    // Blank names are left out, or all blank fields would also be reported as duplicates of each
    // other.
    if (!name.empty()) {
      for (std::size_t j : rules.Duplicates(i, name)) {
        (void)j;
        log.Fixable(about("Invalid field name (duplicate)"), [&] {
          // Tested again because the list was taken before any rename. With three fields named
          // "A", the first logs two lines but is renamed once, to "_1_A"; the second then clashes
          // only with the third, and the third with none.
          if (!rules.Duplicates(i, field.FieldName).empty()) field.FieldName = rules.UniqueName(i, field.FieldName);
        });
      }
    }
    if (field.FieldType == 0) log.Unfixable(about("Invalid field data type (Unknown)"));
    if (field.Computed) log.Fixable(about("Invalid computed field flag"), [&] { field.Computed = false; });
    const String sizeNote = " (" + std::to_string(field.Size) + ")";
    if (!field.HasDeclaredSize() && field.Size != 0) {
      log.Fixable(about("Invalid field length"), [&] {
        field.Size = 0;
        UpdateFieldSize(field);
      });
    } else if (field.HasDeclaredSize() && field.Size == 0) {
      // The real length cannot be derived from anything else in the definition; `layoutKnown` is
      // false in this case, so the run ends after the field loop.
      log.Unfixable(about("Invalid field length") + sizeNote);
    } else if (field.HasDeclaredSize() && field.Size > kMaxDeclaredSize) {
      log.Fixable(about("Invalid field length") + sizeNote, [&] {
        field.Size = kMaxDeclaredSize;
        UpdateFieldSize(field);
      });
    }
    if (!table_.VerifyExpression(field.DefaultValue, field.FieldType)) {
      log.Fixable(about("Invalid default value"), [&] { field.DefaultValue.clear(); });
    }
    if (!table_.VerifyExpression(field.MinValue, field.FieldType)) {
      log.Fixable(about("Invalid minimum value"), [&] { field.MinValue.clear(); });
    }
    if (!table_.VerifyExpression(field.MaxValue, field.FieldType)) {
      log.Fixable(about("Invalid maximum value"), [&] { field.MaxValue.clear(); });
    }
    if (field.FieldType != kFieldTypeBCD && field.Decimals != 0) {
      log.Fixable(about("Invalid field decimals"), [&] {
        field.Decimals = 0;
        UpdateFieldDecimals(field);
      });
    }
    const std::uint32_t expected = field.IsAutoInc() ? kAutoIncOffset : offset;
    if (layoutKnown && field.Offset != expected) {
      log.Fixable(about("Invalid field offset"), [&] { field.Offset = static_cast<std::uint16_t>(expected); });
    }
    // Uses the physical size after any length fix above, so in repair mode the offsets that follow
    // fit the mended sizes.
    if (!field.IsAutoInc()) offset += field.PhysicalSize + 1u;
    if (field.FieldNumber != i + 1) {
      log.Fixable(about("Invalid field number"), [&] { field.FieldNumber = static_cast<std::uint16_t>(i + 1); });
    }
    if (field.FieldType == kFieldTypeBlob) ++blobFields;
  }

  if (!layoutKnown) return false;
  if (GetRecordSize() != offset) {
    // The header keeps the record size in 16 bits, so a longer layout cannot be stored.
    if (offset > kMaxRecordSize) {
      log.Unfixable("Invalid physical record length in table header");
    } else {
      log.Fixable("Invalid physical record length in table header",
                  [&] { header_.SetRecordSize(static_cast<std::uint16_t>(offset)); });
    }
  }
  // A record size still 0 (verification only) cannot divide the file; the length the definitions give can.
  const std::int64_t r = GetRecordSize() != 0 ? GetRecordSize() : offset;
  const std::int64_t data = DataOffsetOf(GetFieldCount());
  std::int64_t size = GetSize();
  if (size > data && (size - data) % r != 0) {
    log.Fixable("Physical records not aligned on even record size boundaries", [&] {
      // Unlike the other fixes, this one changes the file at once. The empty write sets the new
      // end after the last whole record: with records from 1663 and record size 100, 2013 bytes
      // leave a remainder of 50 and the end becomes 1963.
      WriteAt(size - (size - data) % r, {});
      if (table_.GetSettings().ForceBufferFlush) Flush();
    });
    // Read again so that the count below follows the cut; in verification the size is unchanged
    // and the division drops the partial record.
    size = GetSize();
  }
  // A file that ends at or before the end of its definitions counts as holding no records, so the
  // next physical number must be 1.
  const std::int64_t records = size > data ? (size - data) / r : 0;
  if (static_cast<std::int64_t>(header_.NextPhysicalRecord()) != records + 1) {
    log.Fixable("Physical record count not correct",
                [&] { header_.SetNextPhysicalRecord(static_cast<std::uint32_t>(records + 1)); });
  }
  const std::int32_t nextFree = static_cast<std::int32_t>(header_.NextFreeRecord());
  if (nextFree < 0 || nextFree > records) {
    log.Fixable("Invalid next free record pointer", [&] { header_.SetNextFreeRecord(0); });
  }
  if (blobFields > kMaxBlobFieldCount) {
    log.Unfixable("Invalid BLOB field count in table header");
  } else if (GetBlobFieldCount() != blobFields) {
    log.Fixable("Invalid BLOB field count in table header",
                [&] { header_.SetBlobFieldCount(static_cast<std::uint16_t>(blobFields)); });
  }
  if (header_.BlobBlockSize() < kMinBlobBlockSize) log.Unfixable("Invalid BLOB block size in table header");

  if (log.Repairing()) {
    header_.SetVersion(kDataFileVersion);
    // Reset even when the pointer was in range: the range test covers only the head of the chain,
    // and a repair links every deleted record again.
    header_.SetNextFreeRecord(0);
    // Both parts are marked changed even if nothing was found, so the caller's next write stores
    // header and definitions.
    MarkHeaderChanged();
    fieldsChanged_ = true;
  }
  return log.Clean();
}

} // namespace novrix
