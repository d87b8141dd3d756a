// enginetrace: the record, navigation, range, Find and bookmark commands.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/testing/record_loader.h"
#include "engine/storage/field_definition.h"
#include "engine/support/ansi_literals.h"
#include "engine/support/stored_dates.h"
#include "platform/rtl/bcd.h"
#include "tools/enginetrace/engine_trace.h"
#include "tools/enginetrace/engine_trace_args.h"

namespace novrix {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// These numbers must equal the FieldType values of the field definitions, since Encode and Decode
// switch on them directly.
enum : std::uint8_t {
  kString = 1, kDate = 2, kBlob = 3, kBool = 4, kSmallInt = 5, kInteger = 6, kFloat = 7, kBCD = 8, kBytes = 9,
  kTime = 10, kTimeStamp = 11, kWord = 12, kFixed = 15, kLargeInt = 18,
};

// "HH:MM:SS.mmm" as milliseconds of the day.
std::int64_t TimeOfDay(const std::string& text) {
  int h = 0, m = 0, s = 0, ms = 0;
  char tail = 0;
  // The fifth conversion, %c, catches trailing text: "01:02:03.004x" yields 5 instead of 4 and is
  // refused. The part after the point is a count of milliseconds, not a fraction, so ".5" means 5
  // ms.
  if (std::sscanf(text.c_str(), "%d:%d:%d.%d%c", &h, &m, &s, &ms, &tail) != 4) ScriptFail("not a time: " + text);
  // 60LL moves the arithmetic to 64 bits. "01:02:03.004" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4
  // = 3723004.
  return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// The reverse of TimeOfDay: 3723004 splits into 3723004 / 3600000 = 1 hour, 62 % 60 = 2 minutes,
// 3723 % 60 = 3 seconds and 4 ms. The hours are not reduced by 24, so the input should stay below
// kMsPerDay.
std::string TimeText(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3'600'000),
                static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

std::int32_t DayOf(const std::string& text) { return DateTimeToStoredDate(StrToAnsiDate(text)); }
std::string DayText(std::int64_t day) { return AnsiDateToStr(StoredDateToDateTime(static_cast<std::int32_t>(day))); }

// Writes the value's own bytes at the start of the buffer, so T decides how many bytes the field
// gets; hence the casts at the calls. The buffer must already be at least that long.
template <class T>
void Put(std::vector<std::uint8_t>& bytes, T value) {
  std::memcpy(bytes.data(), &value, sizeof value);
}

template <class T>
T Take(std::span<const std::uint8_t> bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// The value buffer of a field from its text; false for null.
bool Encode(const TFieldDefinition& field, const std::string& text, std::vector<std::uint8_t>& bytes) {
  if (text == "null") return false;
  switch (field.FieldType) {
  case kString:
    // One byte is held back so that a zero ends the string however long the text is.
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), kValueSize - 1));
    return true;
  case kBool:
    if (text != "TRUE" && text != "FALSE") ScriptFail("not a boolean: " + text);
    Put<std::uint16_t>(bytes, text == "TRUE" ? 1 : 0);
    return true;
  case kSmallInt:
    Put(bytes, static_cast<std::int16_t>(WholeNumber(text)));
    return true;
  case kWord:
    Put(bytes, static_cast<std::uint16_t>(WholeNumber(text)));
    return true;
  case kInteger:
    Put(bytes, static_cast<std::int32_t>(WholeNumber(text)));
    return true;
  case kLargeInt:
    Put(bytes, WholeNumber(text));
    return true;
  case kFloat: {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) ScriptFail("not a float: " + text);
    Put(bytes, value);
    return true;
  }
  case kBCD: {
    const qv::TBcd value = qv::StrToBcd(text);
    std::memcpy(bytes.data(), &value, sizeof value);
    return true;
  }
  case kDate:
    Put(bytes, DayOf(text));
    return true;
  case kTime:
    Put(bytes, static_cast<std::int32_t>(TimeOfDay(text)));
    return true;
  case kTimeStamp: {
    const std::size_t t = text.find('T');
    if (t == std::string::npos) ScriptFail("not a timestamp: " + text);
    // Midnight of the day plus the time, as a whole number of milliseconds in a double. Day 2 at
    // 00:00:01.500 gives 2 * 86400000 + 1500 = 172801500. kMsPerDay is 64 bits wide, so the
    // product is not limited to the 32 bits of the day.
    Put(bytes, static_cast<double>(DayOf(text.substr(0, t)) * kMsPerDay + TimeOfDay(text.substr(t + 1))));
    return true;
  }
  case kBytes:
  case kFixed: {
    if (text.empty() || text[0] != 'x' || text.size() % 2 == 0) ScriptFail("not bytes: " + text);
    // Position 1 goes to byte 0, position 3 to byte 1: "x0A1B" fills 0A and 1B. Pairs beyond the
    // field's size are ignored, and bytes without a pair keep their zero.
    for (std::size_t i = 1; i + 1 < text.size() && (i - 1) / 2 < field.PhysicalSize; i += 2) {
      bytes[(i - 1) / 2] = static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return true;
  }
  default:
    ScriptFail("values of type " + std::to_string(field.FieldType) + " are not supported");
  }
}

// "xHH..." of the field's bytes.
std::string HexText(const TFieldDefinition& field, std::span<const std::uint8_t> bytes) {
  std::string text = "x";
  char hex[4];
  for (std::size_t i = 0; i < field.PhysicalSize; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    text += hex;
  }
  return text;
}

// A decimal text with at least the field's scale of places after the point.
std::string WithScale(std::string text, const TFieldDefinition& field) {
  if (field.PhysicalDecimals == 0) return text;
  std::size_t point = text.find('.');
  if (point == std::string::npos) {
    point = text.size();
    text += '.';
  }
  // "1.5" in a field with four decimals has one place and gets three zeros: "1.5000". "7" first
  // gets its point, then all four. A text with more places stays as it is; nothing is cut.
  const std::size_t places = text.size() - point - 1;
  if (places < field.PhysicalDecimals) text.append(field.PhysicalDecimals - places, '0');
  return text;
}

// Reverses Encode for a value that is not null; ValueText has dealt with null and blobs before it
// calls this. Types without a case come out as the hex of their bytes, so a dump does not stop at
// them.
std::string Decode(const TFieldDefinition& field, std::span<const std::uint8_t> bytes) {
  switch (field.FieldType) {
  case kString: {
    const auto end = std::find(bytes.begin(), bytes.begin() + field.PhysicalSize, 0);
    return TEngineTrace::Quote(std::string(bytes.begin(), end));
  }
  case kBool:
    return Take<std::uint16_t>(bytes) != 0 ? "TRUE" : "FALSE";
  case kSmallInt:
    return std::to_string(Take<std::int16_t>(bytes));
  case kWord:
    return std::to_string(Take<std::uint16_t>(bytes));
  case kInteger:
    return std::to_string(Take<std::int32_t>(bytes));
  case kLargeInt:
    return std::to_string(Take<std::int64_t>(bytes));
  case kFloat: {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, Take<double>(bytes));
    return std::string(text, result.ptr);
  }
  case kBCD:
    // Bytes that are no valid BCD are shown raw as hex, which keeps the text conversion from being
    // fed a malformed value.
    if (const auto value = Take<qv::TBcd>(bytes); qv::IsValidBcd(value)) return WithScale(qv::BcdToStr(value), field);
    return HexText(field, bytes);
  case kDate:
    return DayText(Take<std::int32_t>(bytes));
  case kTime:
    return TimeText(Take<std::int32_t>(bytes));
  case kTimeStamp: {
    const auto ms = static_cast<std::int64_t>(std::llround(Take<double>(bytes)));
    return DayText(ms / kMsPerDay) + "T" + TimeText(ms % kMsPerDay);
  }
  case kBlob:
    return "blob";
  default:
    return HexText(field, bytes);
  }
}

std::string ValueText(TDataCursor& cursor, std::uint16_t number, std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t> value(kValueSize, 0);
  bool isNull = false;
  cursor.GetField(number, record, value, isNull);
  const TFieldDefinition& field = cursor.GetFieldDefinition(number);
  if (isNull) return "null";
  return field.FieldType == kBlob ? TEngineTrace::StoredBlobText(cursor, number, record) : Decode(field, value);
}

} // namespace

// Without a list of fields the values go to fields 1, 2, 3 in order; with one, value i goes to the
// field number at fields[i], and at() throws if the list is shorter. Fields that get no value keep
// the zero bytes of the new record.
std::vector<std::uint8_t> TEngineTrace::RecordOf(TDataCursor& cursor, const std::vector<std::string>& values,
                                                 const std::vector<std::uint16_t>& fields) const {
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint16_t number = fields.empty() ? static_cast<std::uint16_t>(i + 1) : fields.at(i);
    const TFieldDefinition& field = cursor.GetFieldDefinition(number);
    std::vector<std::uint8_t> value(kValueSize, 0);
    if (Encode(field, values[i], value)) {
      cursor.PutField(number, record, value, false, false);
    } else {
      cursor.PutField(number, record, {}, false, false);
    }
  }
  return record;
}

// The physical number comes from the cursor and the rest from the record buffer, so call this
// right after the read that filled the buffer, before the cursor moves.
std::string TEngineTrace::RecordText(TDataCursor& cursor, std::span<const std::uint8_t> record) const {
  std::string text = "rec " + std::to_string(cursor.GetPhysicalRecordNumber()) +
                     " id=" + std::to_string(TDataCursor::GetRecordID(record));
  for (std::uint16_t number = 1; number <= cursor.FieldCount(); ++number) {
    text += " " + ValueText(cursor, number, record);
  }
  return text;
}

void TEngineTrace::LoadCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  if (words[0] == "unload") {
    NeedWords(words, 3);
    const auto n = static_cast<std::uint32_t>(WholeNumber(words[2]));
    OnTableCursor(cursor, [n](TDataCursor& table) { TRecordLoader(table).Unload(n); });
    out_ << "ok\n";
    return;
  }
  // RecordOf numbers the fields by position here, so a surplus value would ask for a field that
  // does not exist.
  if (words.size() - 2 > cursor.FieldCount()) ScriptFail("more values than fields");
  const std::vector<std::uint8_t> record = RecordOf(cursor, {words.begin() + 2, words.end()}, {});
  TRecordLoader::TLoaded loaded{};
  OnTableCursor(cursor, [&](TDataCursor& table) { loaded = TRecordLoader(table).Load(record); });
  out_ << "ok phys=" << loaded.RecordNumber << " id=" << loaded.RecordID << "\n";
}

// Commands that only move the cursor or change its index fall through to the closing "ok"; those
// that print an answer of their own return early, so that a command writes one line.
void TEngineTrace::NavigateCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  const std::string& command = words[0];
  if (command == "setindex") {
    NeedWords(words, 3);
    if (words[2].size() > 1 && words[2][0] == '#') {
      cursor.SetIndexPos(static_cast<std::uint8_t>(WholeNumber(words[2].substr(1))));
    } else {
      cursor.SetIndexName(words[2]);
    }
  } else if (command == "tobegin") {
    cursor.SetToBegin();
  } else if (command == "toend") {
    cursor.SetToEnd();
  } else if (command == "goto") {
    NeedWords(words, 3);
    out_ << "ok found=" << cursor.SetToRecordNumber(static_cast<std::int32_t>(WholeNumber(words[2]))) << "\n";
    return;
  } else if (command == "pos") {
    out_ << "ok recno=" << cursor.GetRecordNumber() << " count=" << cursor.GetRecordCount()
         << " phys=" << cursor.GetPhysicalRecordNumber() << " bof=" << cursor.Bof() << " eof=" << cursor.Eof()
         << " actual=" << cursor.GetActualRecordCount() << "\n";
    return;
  } else if (command == "get") {
    NeedWords(words, 3);
    const std::uint16_t number = words[2].size() > 1 && words[2][0] == '#'
                                     ? static_cast<std::uint16_t>(WholeNumber(words[2].substr(1)))
                                     : cursor.GetFieldDefinitionByName(words[2]).FieldNumber;
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    const std::uint16_t status = cursor.GetCurrentRecord(record);
    if (status != 0) {
      out_ << "status " << status << "\n";
      return;
    }
    out_ << "ok " << ValueText(cursor, number, record) << "\n";
    return;
  }
  out_ << "ok\n";
}

void TEngineTrace::ReadCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  std::uint16_t status = 0;
  if (words[0] == "current") status = cursor.GetCurrentRecord(record);
  if (words[0] == "next") status = cursor.GetNextRecord(record);
  if (words[0] == "prior") status = cursor.GetPriorRecord(record);
  out_ << "status " << status;
  if (status == 0) out_ << " " << RecordText(cursor, record);
  out_ << "\n";
}

namespace {

// The options at the front of a find or range bound, then the values; stops at "--".
struct TBound {
  bool Nearest = false;
  std::int32_t Fields = 0;
  std::int32_t Partial = 0;
  std::vector<std::string> Values;
};

// Options count only until the first value: "nearest fields=1 Smith nearest" sets both options and
// leaves the values "Smith" and "nearest". The result is the index of the "--", or words.size()
// when there is none, and RangeCommand tells the two apart by it.
std::size_t ReadBound(const std::vector<std::string>& words, std::size_t from, TBound& bound) {
  std::size_t i = from;
  for (; i < words.size() && words[i] != "--"; ++i) {
    const std::string& w = words[i];
    if (bound.Values.empty() && w == "nearest") {
      bound.Nearest = true;
    } else if (bound.Values.empty() && w.rfind("fields=", 0) == 0) {
      bound.Fields = static_cast<std::int32_t>(WholeNumber(w.substr(7)));
    } else if (bound.Values.empty() && w.rfind("partial=", 0) == 0) {
      bound.Partial = static_cast<std::int32_t>(WholeNumber(w.substr(8)));
    } else {
      bound.Values.push_back(w);
    }
  }
  return i;
}

// Lists the record's field numbers in key order, for RecordOf. If the key is made of fields 4 and
// 2, two values give {4, 2} and the first value lands in field 4. Fewer values than key fields are
// accepted and fill the leading ones.
std::vector<std::uint16_t> KeyFieldNumbers(TDataCursor& cursor, std::size_t count) {
  if (count > cursor.KeyFieldCount()) ScriptFail("more values than key fields");
  std::vector<std::uint16_t> numbers;
  for (std::uint8_t k = 1; k <= count; ++k) numbers.push_back(cursor.KeyFieldDefinition(k).FieldNumber);
  return numbers;
}

} // namespace

void TEngineTrace::FindCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  TBound bound;
  ReadBound(words, 2, bound);
  // Tested while still a wide integer; narrowed to a byte unchecked, 256 would turn into 0.
  if (bound.Partial < 0 || bound.Partial > 255) ScriptFail("partial length out of 0..255");
  const auto source = RecordOf(cursor, bound.Values, KeyFieldNumbers(cursor, bound.Values.size()));
  std::vector<std::uint8_t> result(cursor.RecordSize(), 0);
  const bool found = cursor.Find(false, source, bound.Fields, bound.Nearest, static_cast<std::uint8_t>(bound.Partial),
                                 result);
  out_ << "ok found=" << found;
  // A failed find still prints the record in the result buffer; only a cursor that reports both
  // ends at once leaves it out.
  if (!(cursor.Bof() && cursor.Eof())) out_ << " " << RecordText(cursor, result);
  out_ << "\n";
}

void TEngineTrace::RangeCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  if (words[0] == "resetrange") {
    cursor.ResetRange();
    out_ << "ok\n";
    return;
  }
  TBound low, high;
  // For "range c a b -- d" this is 4: the low values are words 2 and 3, and the high bound starts
  // at word 5.
  const std::size_t dashes = ReadBound(words, 2, low);
  if (dashes >= words.size()) ScriptFail("range needs LOW... -- HIGH...");
  ReadBound(words, dashes + 1, high);
  const auto lowRecord = RecordOf(cursor, low.Values, KeyFieldNumbers(cursor, low.Values.size()));
  const auto highRecord = RecordOf(cursor, high.Values, KeyFieldNumbers(cursor, high.Values.size()));
  cursor.SetRange(false, lowRecord, low.Fields, highRecord, high.Fields);
  out_ << "ok\n";
}

void TEngineTrace::BookmarkCommand(const std::vector<std::string>& words) {
  NeedWords(words, 3);
  TDataCursor& cursor = Cursor(words[1]);
  // Bookmarks are filed under cursor name and bookmark name, so two cursors can use the same name
  // without clashing, and a name is only found with the cursor it was taken from.
  const auto mark = [&](const std::string& name) -> std::vector<std::uint8_t>& {
    const auto it = bookmarks_.find({words[1], name});
    if (it == bookmarks_.end()) ScriptFail("unknown bookmark '" + name + "'");
    return it->second;
  };
  if (words[0] == "bookmark") {
    bookmarks_[{words[1], words[2]}] = cursor.GetBookmark();
    out_ << "ok\n";
  } else if (words[0] == "tobookmark") {
    const bool keep = words.size() > 3 && words[3] == "keep";
    out_ << "ok found=" << cursor.SetToBookmark(mark(words[2]), keep, false) << "\n";
  } else {
    NeedWords(words, 4);
    out_ << "ok " << cursor.CompareBookmarks(mark(words[2]), mark(words[3])) << "\n";
  }
}

void TEngineTrace::DumpCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  const bool back = words.size() > 2 && words[2] == "back";
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  if (back) {
    cursor.SetToEnd();
  } else {
    cursor.SetToBegin();
  }
  int count = 0;
  // Each pass steps first and prints after, and the first nonzero status ends the loop, whatever
  // its cause. The cursor's former position is not restored.
  while ((back ? cursor.GetPriorRecord(record) : cursor.GetNextRecord(record)) == 0) {
    out_ << RecordText(cursor, record) << "\n";
    ++count;
  }
  out_ << "end " << count << "\n";
}

} // namespace novrix
