// The worksheet writer of the grid's exports: BIFF4 records, little-endian, laid out as
// docs/biff4-worksheet-format.md lists them.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/canvas/color.h"
#include "platform/data/dataset.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "ui/grid/db_grid_export.h"

namespace qv {
namespace {

constexpr std::uint16_t kBof = 0x0409, kGuts = 0x0080, kPalette = 0x0092, kFont = 0x0231, kXf = 0x0443,
                        kColInfo = 0x007D, kDimensions = 0x0200, kBlank = 0x0201, kNumber = 0x0203,
                        kLabel = 0x0204, kRk = 0x027E, kFormula = 0x0406, kEof = 0x000A;

// Positions in the `xfs` list that `DoBeginWriting` builds: 5 + 10 formats fill 0 to 14,
// `kCellXf15` is 15, five number styles fill 16 to 20, and the data, header, group and two footer
// formats follow as 21 to 25. Adding or moving a format there shifts these indexes.
constexpr int kDataXf = 21, kHeaderXf = 22, kGroupXf = 23, kFooterFormulaXf = 24, kFooterBlankXf = 25;
constexpr int kColumnXf = 15;
// In the unit of the column records, where a grid width is multiplied by 36; 400 equals a grid
// width of about 11.
constexpr std::uint16_t kGroupColumnWidth = 400;

// The highest and lowest integers an RK cell holds (30 bits, two's complement).
constexpr std::int64_t kRkMax = (std::int64_t{1} << 29) - 1;
constexpr std::int64_t kRkMin = -(std::int64_t{1} << 29);

// The 26 cell formats, as the format's readers expect them; the data cells' borders are filled in by `ShowGrid`.
using TXfBytes = std::array<std::uint8_t, 12>;
constexpr TXfBytes kStyleXf0 = {0x00, 0x00, 0xf5, 0xff, 0x20, 0x00, 0x00, 0xce, 0, 0, 0, 0};
constexpr TXfBytes kStyleXfFont1 = {0x01, 0x00, 0xf5, 0xff, 0x20, 0xf4, 0x00, 0xce, 0, 0, 0, 0};
constexpr TXfBytes kStyleXfFont2 = {0x02, 0x00, 0xf5, 0xff, 0x20, 0xf4, 0x00, 0xce, 0, 0, 0, 0};
constexpr TXfBytes kStyleXfPlain = {0x00, 0x00, 0xf5, 0xff, 0x20, 0xf4, 0x00, 0xce, 0, 0, 0, 0};
constexpr TXfBytes kCellXf15 = {0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0xce, 0, 0, 0, 0};
constexpr std::array<TXfBytes, 5> kNumberStyleXfs = {{
    {0x01, 0x21, 0xf5, 0xff, 0x20, 0xf8, 0x00, 0xce, 0, 0, 0, 0},
    {0x01, 0x1f, 0xf5, 0xff, 0x20, 0xf8, 0x00, 0xce, 0, 0, 0, 0},
    {0x01, 0x20, 0xf5, 0xff, 0x20, 0xf8, 0x00, 0xce, 0, 0, 0, 0},
    {0x01, 0x1e, 0xf5, 0xff, 0x20, 0xf8, 0x00, 0xce, 0, 0, 0, 0},
    {0x01, 0x0d, 0xf5, 0xff, 0x20, 0xf8, 0x00, 0xce, 0, 0, 0, 0},
}};
constexpr TXfBytes kHeaderCellXf = {0x06, 0x00, 0x01, 0x00, 0x11, 0x78, 0x41, 0x02, 0xb9, 0xb9, 0xb9, 0xb9};
constexpr TXfBytes kGroupCellXf = {0x07, 0x00, 0x01, 0x00, 0x11, 0x78, 0xc1, 0x02, 0, 0, 0, 0};
constexpr TXfBytes kFooterFormulaCellXf = {0x05, 0x00, 0x01, 0x00, 0x11, 0x78, 0xc1, 0x02, 0xb9, 0xb9, 0xb9, 0xb9};
constexpr TXfBytes kFooterBlankCellXf = {0x05, 0x00, 0x01, 0x00, 0x11, 0x78, 0xc1, 0x02, 0, 0, 0, 0};

// Little-endian payload building.
class TPayload {
public:
  TPayload& U8(unsigned value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  TPayload& U16(unsigned value) { return U8(value & 0xFF).U8((value >> 8) & 0xFF); }
  // Goes through the unsigned type so that the shift is well defined for negative values; -1
  // becomes four 0xFF bytes.
  TPayload& I32(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return U16(bits & 0xFFFF).U16(bits >> 16);
  }
  // Copies the bits and shifts them out from the lowest byte, so the file's byte order does not
  // depend on the machine's.
  TPayload& F64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) U8(static_cast<unsigned>(bits >> (8 * i)) & 0xFF);
    return *this;
  }
  // Adds neither a length nor a terminating zero; the caller writes the length field first, in the
  // width its record wants.
  TPayload& Bytes(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  TPayload& Bytes(const TXfBytes& xf) {
    bytes_.insert(bytes_.end(), xf.begin(), xf.end());
    return *this;
  }
  // The six bytes that the cell records written here begin with: row, column and format index.
  TPayload& Cell(int row, int column, int xf) {
    return U16(static_cast<unsigned>(row)).U16(static_cast<unsigned>(column)).U16(static_cast<unsigned>(xf));
  }
  // Refers into the payload, so a chain on a temporary is good only until the end of the full
  // expression, as in the `WriteRecord` calls.
  const std::vector<std::uint8_t>& Get() const { return bytes_; }

private:
  std::vector<std::uint8_t> bytes_;
};

// One bit per style, so they add up: bold with underline gives 1 + 4 = 5.
std::uint16_t FontAttributes(const TFont& font) {
  const TFontStyles style = font.Style();
  std::uint16_t attributes = 0;
  if (HasStyle(style, TFontStyle::fsBold)) attributes |= 1;
  if (HasStyle(style, TFontStyle::fsItalic)) attributes |= 2;
  if (HasStyle(style, TFontStyle::fsUnderline)) attributes |= 4;
  if (HasStyle(style, TFontStyle::fsStrikeOut)) attributes |= 8;
  return attributes;
}

// Returns a view into the caller's text, which must outlive it. The limit of 255 also lets a font
// name's length fit its single byte.
std::string_view CutText(std::string_view text) {
  return text.substr(0, std::min(text.size(), TdiVOVoraExportExcel::kMaxText));
}

// Types found neither here nor in `IsFloatField` are written as text by `WriteValueCell`.
bool IsIntegerField(TFieldType type) {
  return type == TFieldType::ftSmallint || type == TFieldType::ftInteger || type == TFieldType::ftWord ||
         type == TFieldType::ftAutoInc;
}

bool IsFloatField(TFieldType type) {
  return type == TFieldType::ftFloat || type == TFieldType::ftCurrency || type == TFieldType::ftBCD;
}

// A row's typed value of the column: the value record a loaded row keeps, else the grid's value of the cell.
Variant NodeValue(TdiTreeListNode& node, int absoluteIndex) {
  if (const auto* row = dynamic_cast<const TdiVOVoraNode*>(&node)) return row->GetVariantValue(absoluteIndex);
  return node.GetValue(absoluteIndex);
}

// The footer's function: the formula token after the area reference.
void AppendFunction(TPayload& formula, TdiSummaryType summary) {
  // `cstNone` does not arrive here, since `DoWriteFooter` writes a blank cell for it; the default
  // branch takes the remaining summaries.
  switch (summary) {
    case TdiSummaryType::cstSum: formula.U8(0x19).U8(0x10).U16(0); return;
    case TdiSummaryType::cstMin: formula.U8(0x42).U8(0x01).U16(6); return;
    case TdiSummaryType::cstMax: formula.U8(0x42).U8(0x01).U16(7); return;
    case TdiSummaryType::cstCount: formula.U8(0x42).U8(0x01).U16(169); return;
    default: formula.U8(0x42).U8(0x01).U16(5); return;
  }
}

} // namespace

void TdiVOVoraExportExcel::CheckLimits() const {
  // The column limit also keeps column indexes within 0 to 255, which `Formula` relies on when it
  // writes them as single bytes.
  const int columns = Grid->GroupColumnsCount() + Grid->GetVisibleCount();
  if (columns > kMaxColumns) {
    throw EdiVOVoraExportError(Format("The worksheet would have %d columns; a worksheet holds at most %d",
                                      {columns, kMaxColumns}));
  }
  // Header and footer take a row each: with both shown, 16,382 rows just fit and 16,383 raise. A
  // data set with an unknown count adds 0 here, and `Row` catches the overflow during writing.
  const int rows = (Grid->ShowHeader() ? 1 : 0) + RowCount() + (Grid->GetFooterPanelVisible() ? 1 : 0);
  if (rows > kMaxRows) {
    throw EdiVOVoraExportError(Format("The worksheet would have %d rows; a worksheet holds at most %d",
                                      {rows, kMaxRows}));
  }
}

int TdiVOVoraExportExcel::Row() const {
  // A data set that did not know its record count in advance can still run past the last row.
  if (RecordIndex >= kMaxRows) {
    throw EdiVOVoraExportError(Format("The worksheet would have more than %d rows", {kMaxRows}));
  }
  // Usable directly as the sheet's row, because `DoWriteHeader` has already counted the header in
  // `RecordIndex`.
  return RecordIndex;
}

// Puts the type and the payload's length, two bytes each, before the payload. The length leaves
// out these four bytes and must fit 16 bits; the longest label payload is 8 + 255 = 263 bytes.
void TdiVOVoraExportExcel::WriteRecord(std::uint16_t type, const std::vector<std::uint8_t>& payload) {
  TPayload record;
  record.U16(type).U16(static_cast<unsigned>(payload.size()));
  std::vector<std::uint8_t> bytes = record.Get();
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  OutputStream().WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TdiVOVoraExportExcel::Blank(int row, int column, int xf) { WriteRecord(kBlank, TPayload().Cell(row, column, xf).Get()); }

void TdiVOVoraExportExcel::Label(int row, int column, int xf, const String& text) {
  const std::string_view cut = CutText(text);
  WriteRecord(kLabel, TPayload().Cell(row, column, xf).U16(static_cast<unsigned>(cut.size())).Bytes(cut).Get());
}

void TdiVOVoraExportExcel::Integer(int row, int column, std::int64_t value) {
  // Beyond 30 bits the value goes out as a floating-point cell instead; 536,870,912 is the first
  // positive number to do so.
  if (value < kRkMin || value > kRkMax) {
    Number(row, column, kDataXf, static_cast<double>(value));
    return;
  }
  // The number sits above two flag bits, of which the set one marks an integer: 5 is stored as 22.
  // The range check keeps the product within 32 bits, since the largest value gives 2,147,483,646.
  WriteRecord(kRk, TPayload().Cell(row, column, kDataXf).I32(static_cast<std::int32_t>(value * 4 + 2)).Get());
}

void TdiVOVoraExportExcel::Number(int row, int column, int xf, double value) {
  WriteRecord(kNumber, TPayload().Cell(row, column, xf).F64(value).Get());
}

// Needs at least one data row above `row`; `DoWriteFooter` checks that. The area runs from the
// first data row to the row above the footer. Group rows inside it hold blank cells in the visible
// columns, so they do not add to the result.
void TdiVOVoraExportExcel::Formula(int row, int column, int summedColumn, TdiSummaryType summary) {
  const unsigned firstRow = Grid->ShowHeader() ? 1 : 0;
  const unsigned lastRow = static_cast<unsigned>(row - 1);
  TPayload formula;
  // Rows take the lower 14 bits and the two top bits are set as flags. With a header and ten rows
  // the footer is row 11, and the area runs from 0xC001 to 0xC00A. Row indexes stay below 16,384,
  // so they do not reach the flag bits.
  formula.U8(0x25).U16(firstRow | 0xC000).U16(lastRow + 0xC000).U8(static_cast<unsigned>(summedColumn)).U8(
      static_cast<unsigned>(summedColumn));
  AppendFunction(formula, summary);
  TPayload payload;
  // The result is stored as 0 because the writer does not calculate it. The length of the
  // formula's tokens goes in front of them.
  payload.Cell(row, column, kFooterFormulaXf).F64(0).U16(0x0003).U16(static_cast<unsigned>(formula.Get().size()));
  std::vector<std::uint8_t> bytes = payload.Get();
  bytes.insert(bytes.end(), formula.Get().begin(), formula.Get().end());
  WriteRecord(kFormula, bytes);
}

void TdiVOVoraExportExcel::WriteFont(const TFont& font, std::uint16_t colorIndex) {
  // Held in a local because `name` is a view into it.
  const String fontName = font.Name();
  const std::string_view name = CutText(fontName);
  // The size is written in twentieths of a point, so 10 points become 200; a negative size is
  // clamped to 0.
  WriteRecord(kFont, TPayload()
                         .U16(static_cast<unsigned>(std::clamp(font.Size() * 20, 0, 0xFFFF)))
                         .U16(FontAttributes(font))
                         .U16(colorIndex)
                         .U8(static_cast<unsigned>(name.size()))
                         .Bytes(name)
                         .Get());
}

void TdiVOVoraExportExcel::DoBeginWriting() {
  WriteRecord(kBof, TPayload().U16(0).U16(0x0010).U16(0).Get());
  WriteRecord(kGuts, TPayload().U16(0).U16(0).U16(0).U16(0).Get());
  TPayload palette;
  palette.U16(8);
  // The order fixes the colour numbers, which start at 8: header font 8, header background 9,
  // group font 10, group background 11, grid font 12, grid background 13. The `WriteFont` calls
  // below pass 12, 8 and 10 accordingly.
  for (const TColor color : {Grid->HeaderFont().Color(), Grid->HeaderColor(), Grid->GroupNodeFontColor(),
                             Grid->GroupNodeColor(), Grid->Font().Color(), Grid->Color(), TColor(clBtnFace),
                             TColor(clWindow)}) {
    const auto rgb = static_cast<std::uint32_t>(ColorToRGB(color));
    palette.U8(rgb & 0xFF).U8((rgb >> 8) & 0xFF).U8((rgb >> 16) & 0xFF).U8(0);
  }
  WriteRecord(kPalette, palette.Get());
  // Cell formats refer to fonts by their place in the file, so the number and order of the font
  // records must stay as they are.
  for (int i = 0; i < 4; ++i) WriteRecord(kFont, TPayload().U16(200).U16(0).U16(0x7FFF).U8(5).Bytes("Arial").Get());
  WriteFont(Grid->Font(), 12);
  WriteFont(Grid->HeaderFont(), 8);
  WriteFont(Grid->Font(), 10);

  // The order of this list gives each format its index; the constants from `kDataXf` to
  // `kFooterBlankXf` and `kColumnXf` depend on it.
  std::vector<TXfBytes> xfs{kStyleXf0, kStyleXfFont1, kStyleXfFont1, kStyleXfFont2, kStyleXfFont2};
  xfs.insert(xfs.end(), 10, kStyleXfPlain);
  xfs.push_back(kCellXf15);
  xfs.insert(xfs.end(), kNumberStyleXfs.begin(), kNumberStyleXfs.end());
  TXfBytes dataXf = {0x05, 0x00, 0x01, 0x00, 0x11, 0x78, 0x41, 0x03, 0, 0, 0, 0};
  if (Grid->ShowGrid()) std::fill(dataXf.begin() + 8, dataXf.end(), 0xb9);
  xfs.insert(xfs.end(), {dataXf, kHeaderCellXf, kGroupCellXf, kFooterFormulaCellXf, kFooterBlankCellXf});
  for (const TXfBytes& xf : xfs) WriteRecord(kXf, TPayload().Bytes(xf).Get());

  const int groups = Grid->GroupColumnsCount();
  // Writes one record per column by giving the same index as first and last. Width 64 becomes
  // 2,304; from a width of 1,821 the product passes 16 bits and is clamped to 65,535.
  const auto colInfo = [&](int column, int width) {
    WriteRecord(kColInfo, TPayload()
                              .U16(static_cast<unsigned>(column))
                              .U16(static_cast<unsigned>(column))
                              .U16(static_cast<unsigned>(std::clamp(width, 0, 0xFFFF)))
                              .U16(kColumnXf)
                              .U16(0)
                              .U16(0)
                              .Get());
  };
  for (int g = 0; g < groups; ++g) colInfo(g, kGroupColumnWidth);
  for (int v = 0; v < Grid->GetVisibleCount(); ++v) colInfo(groups + v, Grid->GetVisibleColumn(v)->GetWidth() * 36);
  // Comes before the rows, when their number may still be unknown, so it names fixed outer bounds
  // instead of the area really used.
  WriteRecord(kDimensions, TPayload().U16(0).U16(0xFFFF).U16(0).U16(0x00FF).U16(0).Get());
}

void TdiVOVoraExportExcel::DoWriteHeader() {
  if (!Grid->ShowHeader()) return;
  const int groups = Grid->GroupColumnsCount();
  for (int g = 0; g < groups; ++g) Blank(0, g, kHeaderXf);
  for (int v = 0; v < Grid->GetVisibleCount(); ++v) Label(0, groups + v, kHeaderXf, Grid->GetVisibleColumn(v)->GetCaption());
  // Moves the first data row to sheet row 1; `Formula` and `DoWriteFooter` count on the same shift
  // when they test `ShowHeader`.
  ++RecordIndex;
}

void TdiVOVoraExportExcel::WriteValueCell(int row, int column, TdiDBTreeListColumn& shown, TdiTreeListNode* node) {
  // The field's type picks the kind of cell in both modes. The value comes from the field in grid
  // mode, where the data set stands on the record, and from the node otherwise.
  TField* field = shown.GetField();
  // A column without a field gets an empty text cell, so it still carries the data format.
  if (shown.FieldName().empty() || field == nullptr) {
    Label(row, column, kDataXf, String());
    return;
  }
  const TFieldType type = field->DataType();
  if (!IsIntegerField(type) && !IsFloatField(type)) {
    Label(row, column, kDataXf, node == nullptr ? field->DisplayText() : node->GetValue(shown.GetIndex()).ToString());
    return;
  }
  // An empty number stays an empty cell, so that a spreadsheet's counts and averages pass it by.
  const Variant value = node == nullptr ? Variant() : NodeValue(*node, shown.GetIndex());
  if (node == nullptr ? field->IsNull() : value.IsNull()) {
    Blank(row, column, kDataXf);
  } else if (IsIntegerField(type)) {
    Integer(row, column, node == nullptr ? field->AsInteger() : value.ToInt64());
  } else {
    Number(row, column, kDataXf, node == nullptr ? field->AsFloat() : value.ToDouble());
  }
}

void TdiVOVoraExportExcel::DoWriteRecord(TdiTreeListNode* node) {
  const int row = Row();
  const int groups = Grid->GroupColumnsCount();
  // Group cells are written for nodes alone; a grid-mode record has no level to place a value by.
  if (groups > 0 && node != nullptr) {
    const int level = node->GetLevel();
    for (int g = 0; g < groups; ++g) {
      // A group's value goes into the column of its own level and the other group cells stay
      // blank. With two group columns, a level 1 group has its text in column 1, while a row at
      // level 2 matches neither and gets two blanks.
      TdiDBTreeListColumn* group = g == level ? Grid->GroupColumn(level) : nullptr;
      if (group != nullptr) {
        Label(row, g, kGroupXf, node->GetValue(group->GetIndex()).ToString());
      } else {
        Blank(row, g, kGroupXf);
      }
    }
  }
  const bool groupRow = node != nullptr && node->HasChildren();
  for (int v = 0; v < Grid->GetVisibleCount(); ++v) {
    if (groupRow) {
      // The group's text already stands in its group column, and blanks here keep group rows out
      // of the footer's calculations.
      Blank(row, groups + v, kGroupXf);
    } else {
      WriteValueCell(row, groups + v, *Grid->GetVisibleColumn(v), node);
    }
  }
}

void TdiVOVoraExportExcel::DoWriteFooter() {
  if (!Grid->GetFooterPanelVisible()) return;
  // After the last record `RecordIndex` is the first free row: with a header and three records
  // that is row 4.
  const int row = Row();
  const int groups = Grid->GroupColumnsCount();
  const int firstDataRow = Grid->ShowHeader() ? 1 : 0;
  for (int g = 0; g < groups; ++g) Blank(row, g, kFooterBlankXf);
  for (int v = 0; v < Grid->GetVisibleCount(); ++v) {
    const TdiDBTreeListColumn& shown = *Grid->GetVisibleColumn(v);
    const TdiSummaryType summary = shown.SummaryFooterType();
    // -1 means that no column was found. A count takes the column it stands under; other summaries
    // take the first visible column whose field name matches, ignoring case. A summed field that
    // is not among the visible columns has no cells in the sheet, so its footer stays blank.
    int summed = -1;
    if (summary == TdiSummaryType::cstCount) {
      summed = v;
    } else {
      for (int other = 0; other < Grid->GetVisibleCount() && summed < 0; ++other) {
        if (AnsiSameText(Grid->GetVisibleColumn(other)->FieldName(), shown.SummaryFooterField())) summed = other;
      }
    }
    // A footer over no data row has no area to name.
    if (summary == TdiSummaryType::cstNone || summed < 0 || row <= firstDataRow) {
      Blank(row, groups + v, kFooterBlankXf);
    } else {
      Formula(row, groups + v, groups + summed, summary);
    }
  }
}

// The end record has no payload, so it is just the four bytes of type and zero length.
void TdiVOVoraExportExcel::DoEndWriting() { WriteRecord(kEof, {}); }

} // namespace qv
