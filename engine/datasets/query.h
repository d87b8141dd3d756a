// `TNOVRIXQuery`: SQL text run against the engine as a data set. The query keeps the text (`SQL`) and the named
// parameters found in it (":Name", `Params`), turns the text into one prepared engine statement and, on every
// execution, packs the parameter values into the statement's parameter set. A SELECT's result is opened as the data
// set's records; every other statement is only executed (`ExecSQL`). A `DataSource` supplies the values of unbound
// parameters from its current record, by field name, and a master that scrolls reopens the query.
//
// States: unprepared (no statement) -> prepared (statement) -> open (a SELECT result is the cursor) or executed.
// Changing the text or calling `Disconnect` closes and unprepares; a failed preparation, and an SQL error during an
// execution, leave the query unprepared. A query not prepared by `Prepare` is prepared for each execution and
// unprepared when the execution (or its open result) ends: database-use flag 1 holds the statement, flag 0 the
// execution or the open result.
//
// Ownership: the query owns its text, parameters, parameter link, statement and stored "Data" block; the statement
// owns the result cursor the data set presents. One thread (the thread of the query's session).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/datasets/db_dataset.h"
#include "platform/data/params.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

namespace novrix {

class TParameterSet;
class TQueryStatement;
class TNOVRIXQuery;

enum class TSQLStatementType {
  stUnknown,
  stSelect,
  stInsert,
  stUpdate,
  stDelete,
  stCreateTable,
  stCreateIndex,
  stAlterTable,
  stDropIndex,
  stDropTable,
  stStartTransaction,
  stRollbackTransaction,
  stCommitTransaction
};

// The engine's statement code as a statement type; codes above 12 are stUnknown.
TSQLStatementType InternalToStatementType(std::uint8_t code);

// Packs the parameters into the statement's parameter set, in order: names cut to 30 characters; a string or
// fixed-char value of more than 250 characters, and every BLOB-family value, goes as a BLOB; strings lose their
// trailing blanks and an empty or blank one goes as NULL. Refuses (database errors, `component` named) more than
// 1024 parameters, a parameter without a type ("No value for parameter '%s'"), a value of more than 255 bytes that
// is not sent as a BLOB, and values whose slots would not start within 65,536 bytes.
void PackQueryParams(const qv::TParams& params, TParameterSet& set, const qv::TComponent* component);

using TQueryProgressEvent = std::function<void(TNOVRIXQuery& sender, std::uint16_t percentDone, bool& abortQuery)>;
using TQuerySaveProgressEvent = std::function<void(TNOVRIXQuery& sender, std::uint16_t percentDone)>;

// The query's link to its parameter source: a change of the source's record or state refreshes the parameters.
class TNOVRIXQueryDataLink : public qv::TDataLink {
public:
  explicit TNOVRIXQueryDataLink(TNOVRIXQuery& query) : query_(query) {}

protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* field) override;

private:
  TNOVRIXQuery& query_;
};

class TNOVRIXQuery : public TNOVRIXDBDataSet {
public:
  explicit TNOVRIXQuery(qv::TComponent* owner);
  ~TNOVRIXQuery() override;
  String ClassName() const override { return "TNOVRIXQuery"; }
  static String EngineVersion() { return "3.25"; }

  // The SQL text; a change re-parses the parameters.
  qv::TStringList& SQL() { return sql_; }
  const qv::TStringList& SQL() const { return sql_; }
  // The text handed to the engine: each parameter reference replaced by "?".
  const String& Text() const { return text_; }

  qv::TParams& Params() { return params_; }
  const qv::TParams& Params() const { return params_; }
  // Raises "Parameter '%s' not found".
  qv::TParam& ParamByName(const String& name) const { return params_.ParamByName(name); }
  int GetParamsCount() const { return params_.Count(); }
  // Same-named parameters take the values of `list`.
  void SetParamsList(const qv::TParams& list) { params_.AssignValues(list); }
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }

  void Prepare();
  void UnPrepare();
  bool Prepared() const { return prepared_; }
  void SetPrepare(bool value);
  // Executes the text on a closed query; a SELECT leaves the query open on its result.
  void ExecSQL();
  // The statement while the query is prepared.
  TQueryStatement* StmtHandle() const { return statement_.get(); }

  TSQLStatementType GetStatementType() const;
  bool GetResultIsLive() const;
  bool RequestLive() const { return requestLive_; }
  // Reaches the statement when it is next created.
  void SetRequestLive(bool value) { requestLive_ = value; }
  std::int32_t MaxRowCount() const { return maxRowCount_; }
  void SetMaxRowCount(std::int32_t value);
  bool ReadOnly() const { return readOnly_; }
  // Needs a closed query.
  void SetReadOnly(bool value);
  std::uint32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }

  // Copies the open result into a new table of `databaseName` ("Memory": the in-memory database, empty: the
  // query's own); nothing without an open result.
  void SaveToTable(const String& databaseName, const String& tableName);
  // Takes the current record of `row`, an open query whose result has this one's fields (names, types, sizes and
  // places), into this query's open result where its ORDER BY puts it (after the rows equal to it in every ORDER BY
  // column) and stands on it; the links hear of one record added (qv::TDataEvent::deRecordAdded). False, with
  // nothing changed, where the result cannot take it so: not in browse state, an empty `row`, a live or read-only
  // result, one without ORDER BY or read in an index's order, grouped, DISTINCT, a UNION, TOP or a row limit, a
  // statement of several queries, a filtered data set, a BLOB field or other fields. An engine error after the row
  // went in shows the records anew from the first before it passes on.
  bool AddResultRow(const TNOVRIXQuery& row);
  // The update stamps of every table the open result was read from, as the tables know them; empty when any of
  // them was changed on disk by another process since they last looked, or when the result has no source cursor to
  // ask. Two equal non-empty answers mean no table of the result changed in between.
  std::vector<std::uint32_t> SourceStamps();

  qv::TDataSource* GetDataSource() const override { return dataLink_.DataSource(); }
  // Refuses a source linked to this query ("Circular data links are not allowed.").
  void SetDataSource(qv::TDataSource* source);
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) const override;

  // The stored form: "Data", an opaque block kept as read, and "ParamData", the parameter collection.
  bool HasData() const { return !data_.empty(); }
  void ReadBinaryData(qv::TStream& stream);
  void WriteBinaryData(qv::TStream& stream) const;
  void ReadParamData(qv::TStream& stream) { params_.LoadFromStream(stream); }
  void WriteParamData(qv::TStream& stream) const { params_.SaveToStream(stream); }

  // Closes, then unprepares.
  void Disconnect() override;
  // Clearing the last flag unprepares first.
  void SetDBFlag(int flag, bool value) override;

  TQueryProgressEvent OnQueryProgress;
  TQuerySaveProgressEvent OnSaveProgress, OnImportProgress, OnExportProgress;

protected:
  std::shared_ptr<TDataCursor> CreateHandle() override;
  bool CanModifyData() const override { return !readOnly_ && TNOVRIXDBDataSet::CanModifyData(); }
  // On the open result (ImportTable and ExportTable need an open query); progress to OnImportProgress and
  // OnExportProgress.
  void TransferText(bool import, const TTextTransfer& text) override;

private:
  friend class TNOVRIXQueryDataLink;

  void QueryChanged();
  void SetPrepared(bool value);
  void PrepareSQL();
  void FreeStatement();
  TDataCursor* CreateCursor();
  TDataCursor* GetQueryCursor();
  TDataCursor* Execute(std::uint16_t count, std::span<const TFieldImage* const> definitions,
                       std::span<const std::uint8_t> buffer);
  void SetParamsFromCursor();
  void RefreshParams();
  // Whether the result may take a row from another query's result (AddResultRow).
  bool CanAddResultRow(const TNOVRIXQuery& row) const;
  static bool QueryProgress(std::uintptr_t userData, TQueryStatement& statement, std::uint16_t percentDone,
                            bool& abort);
  static bool SaveProgress(std::uintptr_t userData, TQueryStatement& statement, std::uint16_t percentDone);
  static bool ImportProgress(std::uintptr_t userData, TDataCursor& cursor, std::uint16_t percentDone);
  static bool ExportProgress(std::uintptr_t userData, TDataCursor& cursor, std::uint16_t percentDone);

  qv::TStringList sql_;
  String text_;
  qv::TParams params_;
  TNOVRIXQueryDataLink dataLink_;
  std::unique_ptr<TQueryStatement> statement_;
  TDataCursor* executed_ = nullptr; // the result ExecSQL hands to the open
  bool prepared_ = false;
  bool requestLive_ = false;
  std::int32_t maxRowCount_ = -1;
  std::uint32_t rowsAffected_ = 0;
  double executionTime_ = 0;
  bool readOnly_ = false;
  bool paramCheck_ = true;
  std::vector<std::uint8_t> data_;
};

} // namespace novrix
