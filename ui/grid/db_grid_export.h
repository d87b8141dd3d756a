// The data grid's exports: `TdiVOVoraExport` decides which rows of a grid leave it and in which order, and calls
// the five writing hooks of a writer derived from it; `TdiVOVoraExportHTML` writes an HTML 3.2 page holding one
// table that looks like the grid (header, group rows, data rows, footer summaries, fonts and colours);
// `TdiVOVoraExportExcel` writes one BIFF4 worksheet (numbers as numeric cells, footer summaries as formulas).
//
// Rows: in grid mode every record of the data set (not only the rows on screen) or the selected records in
// selection order; in load-all mode the nodes depth first, or the selected nodes with their ancestors and, for a
// group row, all its descendants, each once, in tree order.
//
// Ownership: an export borrows its grid and its stream for one `SaveToStream`; `Execute` owns the file it creates.
// While writing, the grid's data set has its controls disabled; its record and the grid's top row come back when
// the export ends, also when a write fails (the stream's exception passes on).
//
// Texts are written as the grid holds them (Windows-1252 bytes): escaped in the page, cut to 255 bytes in the
// worksheet. The page's lines, the worksheet's records and what a reader may rely on are in
// docs/grid-html-export.md and docs/biff4-worksheet-format.md. A worksheet holds at most 16,384 rows and 256
// columns: an export past them raises `EdiVOVoraExportError` before anything is written.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "ui/grid/db_grid.h"

namespace qv {

QV_DECLARE_EXCEPTION(EdiVOVoraExportError, Exception);

class TdiVOVoraExport {
public:
  TdiVOVoraExport() = default;
  virtual ~TdiVOVoraExport() = default;
  TdiVOVoraExport(const TdiVOVoraExport&) = delete;
  TdiVOVoraExport& operator=(const TdiVOVoraExport&) = delete;

  String FileName;
  TCustomDiVOVora* Grid = nullptr;
  // Every row; when false and rows are selected, only the selection.
  bool SaveAll = true;
  // Rows written so far.
  int RecordIndex = 0;

  // Checks the writer's limits, then creates `FileName` (EFCreateError when it cannot) and writes the export into it
  // through a buffer.
  virtual void Execute();
  // Checks the writer's limits, then writes the export into the stream; nothing without a grid.
  virtual void SaveToStream(TStream& stream);

  // The nodes a load-all export writes, in order (see the opening comment).
  static std::vector<TdiTreeListNode*> CollectNodes(TCustomDiVOVora& grid, bool all);

protected:
  TStream& OutputStream() { return *output_; }

  // Raises when the writer cannot hold the grid's export; runs once, before anything is created or written.
  virtual void CheckLimits() const {}

  virtual void DoBeginWriting() {}
  virtual void DoEndWriting() {}
  virtual void DoWriteHeader() {}
  virtual void DoWriteFooter() {}
  // `node` is null in grid mode, where the data set stands on the record to write.
  virtual void DoWriteRecord(TdiTreeListNode* node) { (void)node; }

  // Whether the export writes every row (else the selection).
  bool ExportsAll() const;
  // The number of rows the export writes (in grid mode over every record, the data set's count when it knows it,
  // else 0).
  int RowCount() const;

private:
  void Write(TStream& stream);
  void WriteRows(bool all);

  TStream* output_ = nullptr;
};

class TdiVOVoraExportHTML : public TdiVOVoraExport {
protected:
  void DoBeginWriting() override;
  void DoEndWriting() override;
  void DoWriteHeader() override;
  void DoWriteFooter() override;
  void DoWriteRecord(TdiTreeListNode* node) override;

private:
  void Write(std::string_view text);
  void WriteLn(std::string_view text);
  // A cell's text between the font's style tags, or "&nbsp;" when empty.
  static String CellText(const String& text, const TFont& font);
  String IndentCells(int count) const;
};

class TdiVOVoraExportExcel : public TdiVOVoraExport {
public:
  static constexpr int kMaxRows = 16384;
  static constexpr int kMaxColumns = 256;
  static constexpr std::size_t kMaxText = 255;

protected:
  void CheckLimits() const override;
  void DoBeginWriting() override;
  void DoEndWriting() override;
  void DoWriteHeader() override;
  void DoWriteFooter() override;
  void DoWriteRecord(TdiTreeListNode* node) override;

private:
  // The row the next cell goes to; raises past the last row a worksheet has.
  int Row() const;
  void WriteRecord(std::uint16_t type, const std::vector<std::uint8_t>& payload);
  void Blank(int row, int column, int xf);
  void Label(int row, int column, int xf, const String& text);
  void Integer(int row, int column, std::int64_t value);
  void Number(int row, int column, int xf, double value);
  void Formula(int row, int column, int summedColumn, TdiSummaryType summary);
  void WriteFont(const TFont& font, std::uint16_t colorIndex);
  void WriteValueCell(int row, int column, TdiDBTreeListColumn& shown, TdiTreeListNode* node);
};

} // namespace qv
