/*
 * Parses a script into records, renders result values into the format's text and compares them
 * with the expected lines. ParseRecords splits the text into lines, lets ReadHead decide the kind
 * of record and ReadBody collect its SQL and expected lines up to a blank line; the first
 * malformed record abandons the whole script. After a query has run, RenderResult flattens its
 * rows into texts, and CompareResult checks them directly or through HashValues and Md5Hex.
 * Nothing is kept between calls.
 */
#include "tools/sqllogic/slt_record.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace novrix::sqllogic {

namespace {

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this stop, end + 1 would wrap to 0 and the loop would not advance.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool IsBlank(std::string_view line) { return Words(line).empty(); }

bool ParseInt(std::string_view text, int& value) {
  // Nine digits reach at most 999999999, so the sum below cannot overflow an int.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Fills the record's SQL (and for a query its expected lines) from the lines after its head.
void ReadBody(const std::vector<std::string_view>& lines, std::size_t& i, TRecord& record) {
  // Set by a query's "----" line. From then on lines are taken as they are, even those starting
  // with "#", because this state is tested before the comment rule. In a statement "----" is
  // ordinary SQL. The blank line that ends the body is left for ParseRecords to skip.
  bool expected = false;
  for (; i < lines.size() && !IsBlank(lines[i]); ++i) {
    const std::string_view line = lines[i];
    if (expected) {
      record.Expected.emplace_back(line);
    } else if (record.Kind == TRecordKind::Query && line.starts_with("----")) {
      expected = true;
    } else if (!line.starts_with("#")) {
      if (!record.Sql.empty()) record.Sql += '\n';
      record.Sql += line;
    }
  }
}

// Reads a record head; false with `error` set when the line is none.
bool ReadHead(const std::vector<std::string_view>& words, TRecord& record, std::string& error) {
  // The caller must pass at least one word.
  const std::string_view head = words[0];
  if (head == "statement" && words.size() >= 2 && (words[1] == "ok" || words[1] == "error")) {
    record.Kind = words[1] == "ok" ? TRecordKind::StatementOk : TRecordKind::StatementError;
    return true;
  }
  if (head == "query" && words.size() >= 2) {
    record.Kind = TRecordKind::Query;
    record.Types = std::string(words[1]);
    // Words are not empty, so a query that passes this test has at least one column type.
    if (record.Types.find_first_not_of("IRT") != std::string::npos) {
      error = "column types must be I, R or T";
      return false;
    }
    if (words.size() >= 3) {
      if (words[2] == "nosort") record.Sort = TSortMode::NoSort;
      else if (words[2] == "rowsort") record.Sort = TSortMode::RowSort;
      else if (words[2] == "valuesort") record.Sort = TSortMode::ValueSort;
      else {
        error = "unknown sort mode '" + std::string(words[2]) + "'";
        return false;
      }
    }
    // The label is found by position, so a query with a label must also spell out its sort mode.
    if (words.size() >= 4) record.Label = std::string(words[3]);
    return true;
  }
  // A missing or unreadable number makes this test fail, and the line ends as an unknown record
  // below.
  if (head == "hash-threshold" && words.size() >= 2 && ParseInt(words[1], record.Threshold)) {
    record.Kind = TRecordKind::HashThreshold;
    return true;
  }
  if (head == "halt") {
    record.Kind = TRecordKind::Halt;
    return true;
  }
  error = "unknown record '" + std::string(head) + "'";
  return false;
}

} // namespace

// Every condition must hold. For engine "a", `skipif a` gives true != false and rejects the
// record, while `onlyif a` gives true != true and lets it through; a record without conditions
// applies to all engines.
bool AppliesTo(const TRecord& record, std::string_view engine) {
  for (const TCondition& condition : record.Conditions)
    if ((condition.Engine == engine) != condition.OnlyIf) return false;
  return true;
}

std::optional<std::vector<TRecord>> ParseRecords(std::string_view text, std::string& error) {
  const std::vector<std::string_view> lines = SplitLines(text);
  std::vector<TRecord> records;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::vector<std::string_view> words = Words(lines[i]);
    if (words.empty() || words[0].starts_with("#")) {
      ++i;
      continue;
    }
    TRecord record;
    // Taken before the condition lines are consumed, so it stays on the first of them even though
    // `i` moves on.
    record.Line = static_cast<int>(i + 1);
    std::vector<std::string_view> head = words;
    // Conditions may be stacked. Reading head[0] is valid on each round because an empty head
    // returns an error inside the loop.
    while ((head[0] == "skipif" || head[0] == "onlyif")) {
      if (head.size() < 2) {
        error = "line " + std::to_string(i + 1) + ": " + std::string(head[0]) + " needs an engine name";
        return std::nullopt;
      }
      record.Conditions.push_back({head[0] == "onlyif", std::string(head[1])});
      ++i;
      head = i < lines.size() ? Words(lines[i]) : std::vector<std::string_view>();
      if (head.empty()) {
        error = "line " + std::to_string(i + 1) + ": a condition must be followed by its record";
        return std::nullopt;
      }
    }
    std::string headError;
    if (!ReadHead(head, record, headError)) {
      error = "line " + std::to_string(i + 1) + ": " + headError;
      return std::nullopt;
    }
    ++i;
    // These two kinds have no body, so the line after them is read as the next record's head.
    if (record.Kind != TRecordKind::HashThreshold && record.Kind != TRecordKind::Halt) {
      ReadBody(lines, i, record);
      if (record.Sql.empty()) {
        error = "line " + std::to_string(record.Line) + ": the record has no SQL";
        return std::nullopt;
      }
    }
    // A halt is stored like other records and parsing goes on behind it, so a malformed record
    // after a halt is still an error.
    records.push_back(std::move(record));
  }
  return records;
}

std::string RenderValue(const TValue& value, char type) {
  if (std::holds_alternative<std::monostate>(value)) return "NULL";
  char text[64];
  if (type == 'I') {
    // Reals are cut toward zero, 2.9 to 2. The bounds keep the cast inside the 64-bit range, where
    // it is defined; values beyond them and NaN give 0. Of a text the leading number counts:
    // "12ab" gives 12, "ab" gives 0.
    std::int64_t n = 0;
    if (const auto* i = std::get_if<std::int64_t>(&value)) n = *i;
    else if (const auto* d = std::get_if<double>(&value))
      n = *d >= -9.2e18 && *d <= 9.2e18 ? static_cast<std::int64_t>(*d) : 0;
    else n = std::strtoll(std::get<std::string>(value).c_str(), nullptr, 10);
    std::snprintf(text, sizeof text, "%" PRId64, n);
    return text;
  }
  if (type == 'R') {
    double d = 0;
    if (const auto* i = std::get_if<std::int64_t>(&value)) d = static_cast<double>(*i);
    else if (const auto* r = std::get_if<double>(&value)) d = *r;
    else d = std::strtod(std::get<std::string>(value).c_str(), nullptr);
    std::snprintf(text, sizeof text, "%.3f", d);
    return text;
  }
  // In a T column the value's own type decides how it is written.
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    std::snprintf(text, sizeof text, "%" PRId64, *i);
    return text;
  }
  if (const auto* d = std::get_if<double>(&value)) {
    std::snprintf(text, sizeof text, "%.15g", *d);
    std::string rendered = text;
    // Marks a whole real as real: 2.0 prints as "2" and becomes "2.0". Texts with an exponent,
    // "inf" and "nan" contain one of the listed characters and stay as they are.
    if (rendered.find_first_of(".eEn") == std::string::npos) rendered += ".0";
    return rendered;
  }
  std::string rendered = std::get<std::string>(value);
  if (rendered.empty()) return "(empty)";
  // Works byte by byte, so a two-byte UTF-8 letter becomes "@@".
  for (char& c : rendered)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '@';
  return rendered;
}

std::vector<std::string> RenderResult(const std::vector<std::vector<TValue>>& rows, std::string_view types,
                                      TSortMode sort) {
  std::vector<std::vector<std::string>> rendered;
  for (const std::vector<TValue>& row : rows) {
    std::vector<std::string> line;
    // Columns beyond the given types are rendered as T.
    for (std::size_t c = 0; c < row.size(); ++c) line.push_back(RenderValue(row[c], c < types.size() ? types[c] : 'T'));
    rendered.push_back(std::move(line));
  }
  // Rows compare column by column as text, so "10" sorts before "9". Rows (2,1) and (1,3) give 1 3
  // 2 1 here, but 1 1 2 3 under ValueSort, which ignores row bounds.
  if (sort == TSortMode::RowSort) std::sort(rendered.begin(), rendered.end());
  std::vector<std::string> values;
  for (std::vector<std::string>& row : rendered)
    for (std::string& value : row) values.push_back(std::move(value));
  if (sort == TSortMode::ValueSort) std::sort(values.begin(), values.end());
  return values;
}

// Plain MD5: pad the message to whole 64-byte blocks, mix each block into four state words in 64
// steps, then print the state.
std::string Md5Hex(std::string_view bytes) {
  static constexpr std::array<std::uint32_t, 64> kSine = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static constexpr std::array<int, 16> kShift = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
  std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // Padding stops 8 bytes short of a block to leave room for the bit length, low byte first. A
  // 3-byte message fills one block (3 + 1 + 52 + 8); a 56-byte one needs two.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = &message[block + 4 * i];
      // The top byte is widened to unsigned first, since shifting it by 24 as an int could reach
      // the sign bit.
      w[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f = 0;
      int g = 0;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const std::uint32_t sum = a + f + kSine[i] + w[g];
      // Each round of 16 steps cycles through its own four shifts: step 17 takes entry 1 * 4 + 1 =
      // 5, which is 9.
      const int s = kShift[(i / 16) * 4 + i % 4];
      a = d;
      d = c;
      c = b;
      // A left rotation by s. The shifts lie between 4 and 23, so neither shift count reaches 32.
      b = b + ((sum << s) | (sum >> (32 - s)));
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  std::string hex;
  char digits[3];
  for (std::uint32_t word : h)
    for (int i = 0; i < 4; ++i) {
      // Bytes are printed low first: a word 0x67452301 would come out as 01234567.
      std::snprintf(digits, sizeof digits, "%02x", (word >> (8 * i)) & 0xFF);
      hex += digits;
    }
  return hex;
}

// The newline after each value keeps "ab", "c" apart from "a", "bc".
std::string HashValues(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    text += value;
    text += '\n';
  }
  return Md5Hex(text);
}

std::string CompareResult(const std::vector<std::string>& values, std::size_t columns,
                          const std::vector<std::string>& expected) {
  // A lone line counts as a digest only in the exact five-word form; otherwise it is compared as a
  // value or row. The count is checked before the hash because it makes the clearer message.
  if (expected.size() == 1) {
    const std::vector<std::string_view> words = Words(expected[0]);
    if (words.size() == 5 && words[1] == "values" && words[2] == "hashing" && words[3] == "to") {
      const std::string count = std::to_string(values.size());
      if (words[0] != count) return "expected " + std::string(words[0]) + " values, got " + count;
      const std::string hash = HashValues(values);
      if (words[4] != hash) return "expected hash " + std::string(words[4]) + ", got " + hash;
      return "";
    }
  }
  // Accepts an index past the end, which the last message needs when the result is too short.
  const auto got = [&](std::size_t i) { return i < values.size() ? "'" + values[i] + "'" : std::string("nothing"); };
  if (expected.size() == values.size()) {
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i] != expected[i])
        return "value " + std::to_string(i + 1) + ": expected '" + expected[i] + "', got " + got(i);
    return "";
  }
  // One row per line, for example 2 lines against 6 values of 3 columns. Values are joined with a
  // single blank, so the expected line must be spaced the same way.
  if (columns > 1 && expected.size() * columns == values.size()) {
    for (std::size_t row = 0; row < expected.size(); ++row) {
      std::string line;
      for (std::size_t c = 0; c < columns; ++c) line += (c > 0 ? " " : "") + values[row * columns + c];
      if (line != expected[row])
        return "row " + std::to_string(row + 1) + ": expected '" + expected[row] + "', got '" + line + "'";
    }
    return "";
  }
  // The counts fit neither form, so the common prefix is skipped to name the first deviation.
  // Expected 1, 2, 3 against 1, 2 reports value 3 with "nothing"; if all expected lines match, the
  // result must be longer and its first extra value is shown.
  std::size_t first = 0;
  while (first < expected.size() && first < values.size() && expected[first] == values[first]) ++first;
  return "expected " + std::to_string(expected.size()) + " values, got " + std::to_string(values.size()) +
         (first < expected.size() ? "; value " + std::to_string(first + 1) + " expected '" + expected[first] +
                                        "', got " + got(first)
                                  : "; first extra value " + got(first));
}

} // namespace novrix::sqllogic
