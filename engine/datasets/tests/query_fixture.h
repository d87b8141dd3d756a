// Queries on the in-memory database: the call log's and the phone book's tables made by SQL, rows added through
// parameters, and helpers that run a text or read a result.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/datasets/query.h"
#include "engine/datasets/session.h"
#include "engine/errors/engine_error.h"

namespace novrix::testing {

class QueryFixture : public ::testing::Test {
protected:
  void SetUp() override {
    database_ = &Session().OpenDatabase("Memory");
    for (const char* text : {"CREATE TABLE qvlog (DATE TIMESTAMP NOT NULL, NAME CHAR(20), NUMBER CHAR(15), RINGS WORD, "
                             "CALL_PARAMS WORD DEFAULT '0', PRIMARY KEY (DATE))",
                             "CREATE TABLE qvnumbers (RECORD_NUM INTEGER NOT NULL, PHONE_NUM CHAR(15) NOT NULL, "
                             "LOCATION CHAR(10), PRIMARY KEY (PHONE_NUM))",
                             "CREATE TABLE qvnames (RECORD_NUM INTEGER NOT NULL, NAME CHAR(20) NOT NULL, "
                             "PRIORITY CHAR(1), PRIMARY KEY (RECORD_NUM))"}) {
      Run(text);
    }
    Run("INSERT INTO qvnames (RECORD_NUM, NAME, PRIORITY) VALUES (1, 'Ann', 'N')");
    Run("INSERT INTO qvnames (RECORD_NUM, NAME, PRIORITY) VALUES (2, 'Bob', 'B')");
    for (const char* row : {"(1, '5551001', 'home')", "(1, '5551002', 'work')", "(2, '5552001', 'cell')"}) {
      Run(std::string("INSERT INTO qvnumbers (RECORD_NUM, PHONE_NUM, LOCATION) VALUES ") + row);
    }
  }
  void TearDown() override {
    for (const char* table : {"qvlog", "qvnumbers", "qvnames", "saved", "memnumbers"}) {
      try {
        Run(std::string("DROP TABLE ") + table);
      } catch (const ENOVRIXEngineError&) {
      }
    }
    Session().CloseDatabase(*database_);
  }

  // A query on "Memory" with the text's lines.
  static void SetText(TNOVRIXQuery& query, const std::string& text) {
    query.SQL().SetText(text);
  }
  static void Run(const std::string& text) {
    TNOVRIXQuery query(nullptr);
    query.SetDatabaseName("Memory");
    SetText(query, text);
    query.ExecSQL();
  }
  // The values of `field` in the rows of an open query, as texts.
  static std::vector<std::string> Column(TNOVRIXQuery& query, const std::string& field) {
    std::vector<std::string> values;
    for (query.First(); !query.Eof(); query.Next()) values.push_back(query.FieldByName(field).AsString());
    return values;
  }
  static std::vector<std::string> Select(const std::string& text, const std::string& field) {
    TNOVRIXQuery query(nullptr);
    query.SetDatabaseName("Memory");
    SetText(query, text);
    query.Open();
    return Column(query, field);
  }

  TNOVRIXDatabase* database_ = nullptr;
};

} // namespace novrix::testing
