// `TQVDirectory`: the phone book. It owns the tables qvnames (named entries: name, priority, sound file, program to
// launch) and qvnumbers (phone numbers, each belonging to one entry, with an optional location), creates them when
// they are missing, answers the lookups by number the caller-ID side makes for every call (`TPhoneBookLookup`), and
// keeps the numbers for the entry editor. Deleting an entry from `QVNamesTable` deletes its numbers first.
//
// A number whose entry is gone (a save cut short left it behind) would be taken over by the next entry that draws
// its record number, and its calls announced under that entry's name: opening and repairing the phone book drop
// such numbers.
//
// While another process held the tables at the start (`WaitingForTables`) every number is unknown to the lookups.
//
// Ownership: the module owns its tables, data source and queries; the settings (StripOne), the group and the user
// interface outlive it. Main thread only.
//
// Invariants: while open, both tables are open and the five queries are prepared; the two lookup queries are open
// only during a lookup.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "app/records/qv_database.h"
#include "app/settings/settings.h"
#include "app/telephony/caller_id.h"
#include "engine/datasets/query.h"
#include "engine/datasets/table.h"

namespace qv {

class TQVDirectory final : public TQVDatabase, public TPhoneBookLookup {
public:
  TQVDirectory(const String& folder, const formatOptionsStruct& formatting, TQVDatabaseGroup& group,
               TRecordsUI& ui);
  ~TQVDirectory() override;

  void Open() override;
  void Close() override;
  void Flush() override;
  void Release() override;
  bool IsOpen() const override;
  void RepairTables() override;
  void OptimizeTables() override;

  String GetName(const String& number) override;
  TPhoneBookRecord GetRecord(const String& number) override;
  // Appends a qvnumbers row; false only when another row holds the number already.
  bool AddNumber(std::int32_t recordNum, const String& number, const String& location);
  void UpdateNumberLocation(const String& number, const String& location);
  void DeleteNumber(const String& number);
  void DeleteRecordNumbers(std::int32_t recordNum);

  void OpenNamesTable();
  void OpenNumbersTable();
  void CloseNamesTable();
  void CloseNumbersTable();

  novrix::TNOVRIXTable& QVNamesTable() { return *namesTable_; }
  novrix::TNOVRIXTable& QVNumbersTable() { return *numbersTable_; }

private:
  void CreateNamesTable();
  void CreateNumbersTable();
  // Give the table the schema's defaults, compressions and indexes, keeping its rows.
  void RestructureNamesTable();
  void RestructureNumbersTable();
  // Deletes the qvnumbers rows whose RECORD_NUM no qvnames row holds.
  void DropOrphanNumbers();
  // A table of the book with what makes it and gives it its schema, and the indexes of that schema ("" the primary).
  struct TBookTable {
    novrix::TNOVRIXTable* Table;
    void (TQVDirectory::*Create)();
    void (TQVDirectory::*Restructure)();
    std::array<const char*, 2> Indexes;
  };
  // qvnames, then qvnumbers.
  std::array<TBookTable, 2> BookTables();
  // Restructures the closed table to its schema when its index file lacks one of the schema's indexes.
  void RestoreIndexes(const TBookTable& book);
  // Creates the table when it is missing (restructures it when its index file was lost or lacks one of the schema's
  // indexes), then opens it.
  void OpenTable(const TBookTable& book);
  // The number as looked up: without its leading "1" when StripOne is on.
  String LookupNumber(const String& number) const;
  // Runs a look-up: a failed read of the phone book answers nothing for the call (which is shown and logged without
  // the book's name) with one box per fault episode; damage goes to the policy.
  void LookUp(const std::function<void()>& find);
  // Opens `query` on the first of the number's forms (PhoneNumberForms, each as looked up) an entry holds; false
  // when no entry holds any. The caller closes the query.
  bool Find(novrix::TNOVRIXQuery& query, const String& number);
  static String DisplayName(novrix::TNOVRIXQuery& query);

  const formatOptionsStruct& formatting_;
  std::unique_ptr<novrix::TNOVRIXTable> namesTable_;
  std::unique_ptr<novrix::TNOVRIXTable> numbersTable_;
  std::unique_ptr<TDataSource> namesDS_;
  std::unique_ptr<novrix::TNOVRIXQuery> deleteNumberQuery_;
  std::unique_ptr<novrix::TNOVRIXQuery> deleteRecNumbersQuery_;
  std::unique_ptr<novrix::TNOVRIXQuery> getNameQuery_;
  std::unique_ptr<novrix::TNOVRIXQuery> getRecordQuery_;
  std::unique_ptr<novrix::TNOVRIXQuery> updateNumberQuery_;
};

} // namespace qv
