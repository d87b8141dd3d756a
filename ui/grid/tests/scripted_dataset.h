// The data-grid tests' data set: a memory data set with one field of each kind a grid column meets, counters of what
// a grid asks of it, and failures injected on demand.
//
// Fields: NAME string(20), COUNT integer, AMOUNT float, PRICE currency, DAY date, HOUR time, STAMP date-time,
// NOTE memo (BLOB), KIND integer and the lookup field KIND_NAME (the LABEL of the row of `Kinds` whose ID is KIND).
// `FailNext(op)` makes the next such operation raise EDatabaseError "scripted <op> failure" (Locate and Edit before
// they start, Post, Cancel and Delete in their Before events, MoveBy in BeforeScroll); `FailMoveAfter(n)` lets n
// moves pass first. The not-sequenced variant
// filters with an accepting OnFilterRecord, so record numbers are not known to be stable.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/data/db_errors.h"
#include "platform/data/memory_dataset.h"

namespace qv::testing {

enum class ScriptedOp { Locate, Post, Cancel, Delete, Edit, MoveBy };

class ScriptedDataSet : public TMemoryDataSet {
public:
  explicit ScriptedDataSet(TComponent* owner = nullptr, bool sequenced = true) : TMemoryDataSet(owner) {
    kinds_.FieldDefs().Add("ID", TFieldType::ftInteger);
    kinds_.FieldDefs().Add("LABEL", TFieldType::ftString, 12);
    kinds_.Open();
    for (const auto& [id, label] : {std::pair{1, "home"}, std::pair{2, "work"}}) {
      kinds_.Append();
      kinds_.FieldByName("ID").SetAsInteger(id);
      kinds_.FieldByName("LABEL").SetAsString(label);
      kinds_.Post();
    }
    FieldDefs().Add("NAME", TFieldType::ftString, 20);
    FieldDefs().Add("COUNT", TFieldType::ftInteger);
    FieldDefs().Add("AMOUNT", TFieldType::ftFloat);
    FieldDefs().Add("PRICE", TFieldType::ftCurrency);
    FieldDefs().Add("DAY", TFieldType::ftDate);
    FieldDefs().Add("HOUR", TFieldType::ftTime);
    FieldDefs().Add("STAMP", TFieldType::ftDateTime);
    FieldDefs().Add("NOTE", TFieldType::ftMemo);
    FieldDefs().Add("KIND", TFieldType::ftInteger);
    CreateFields();
    TField& kindName = CreateFieldOfType(*this, TFieldType::ftString, 12, "KIND_NAME");
    kindName.SetFieldKind(TFieldKind::fkLookup);
    kindName.SetKeyFields("KIND");
    kindName.SetLookupDataSet(&kinds_);
    kindName.SetLookupKeyFields("ID");
    kindName.SetLookupResultField("LABEL");
    kindName.SetDataSet(this);
    BeforePost = [this](TDataSet&) { Check(ScriptedOp::Post); };
    BeforeCancel = [this](TDataSet&) { Check(ScriptedOp::Cancel); };
    BeforeDelete = [this](TDataSet&) {
      ++deletes;
      Check(ScriptedOp::Delete);
    };
    BeforeScroll = [this](TDataSet&) {
      if (movesBeforeFailure_ == 0) failing_.insert(ScriptedOp::MoveBy);
      if (movesBeforeFailure_ >= 0) --movesBeforeFailure_;
      Check(ScriptedOp::MoveBy);
    };
    AfterScroll = [this](TDataSet&) { ++moves; };
    if (!sequenced) {
      SetOnFilterRecord([](TDataSet&, bool& accept) { accept = true; });
      SetFiltered(true);
    }
  }

  // Appends a row of name, count and kind, the other fields empty.
  void AddRow(const String& name, int count, int kind = 1) {
    Append();
    FieldByName("NAME").SetAsString(name);
    FieldByName("COUNT").SetAsInteger(count);
    FieldByName("KIND").SetAsInteger(kind);
    Post();
  }
  void FailNext(ScriptedOp op) { failing_.insert(op); }
  // The move after `moves` more moves fails.
  void FailMoveAfter(int moves) { movesBeforeFailure_ = moves; }

  bool Locate(const String& keyFields, const Variant& keyValues, TLocateOptions options) override {
    ++locates;
    Check(ScriptedOp::Locate);
    return TMemoryDataSet::Locate(keyFields, keyValues, options);
  }

  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override {
    ++compares;
    return TMemoryDataSet::CompareBookmarks(a, b);
  }

  int moves = 0;
  int reads = 0;
  mutable int compares = 0;
  int locates = 0;
  int deletes = 0;

protected:
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    ++reads;
    return TMemoryDataSet::GetRecord(buffer, mode, doCheck);
  }
  void InternalEdit() override {
    Check(ScriptedOp::Edit);
    TMemoryDataSet::InternalEdit();
  }

private:
  void Check(ScriptedOp op) {
    if (failing_.erase(op) == 0) return;
    static constexpr const char* kNames[] = {"Locate", "Post", "Cancel", "Delete", "Edit", "MoveBy"};
    throw EDatabaseError(String("scripted ") + kNames[static_cast<int>(op)] + " failure");
  }

  TMemoryDataSet kinds_;
  std::set<ScriptedOp> failing_;
  int movesBeforeFailure_ = -1;
};

} // namespace qv::testing
