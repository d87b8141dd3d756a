/*
 * Tests the path from a raise through the shared record to the exception and its text. The Raise
 * helper catches what RaiseError throws and returns it, so a test can compare the exception's own
 * copy with what GetErrorString and GetErrorContext read from the record. The record and the
 * thread's error numbers outlive a single test, so tests that depend on them set them first.
 * Further tests cover the conversion to a status code, DbiError on its own, and two threads
 * raising together.
 */
#include "engine/errors/engine_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "platform/os/os_errors.h"

namespace novrix {
namespace {

// Raises `code` with the table context `table` (and the other contexts given) and returns what was thrown.
ENOVRIXEngineError Raise(std::uint16_t code, std::string_view table, std::string_view server = "",
                         std::string_view user = "", std::string_view database = "", std::string_view field = "",
                         std::string_view index = "", std::string_view text = "") {
  try {
    RaiseError(code, server, user, database, table, field, index, text);
  } catch (const ENOVRIXEngineError& e) {
    return e;
  }
  throw std::logic_error("RaiseError returned");
}

// Every row is raised with the same seven contexts, so a fill taken from the wrong slot shows up
// as the wrong short word. The last three rows cover the two codes without a message and one code
// that is not in the table.
TEST(EngineErrorMessages, ContextsFillThePlacesInTheirOrder) {
  // The raise reads the OS error from the thread; the 0x2B27 row expects this 5 in its text.
  qv::OSSetLastError(5);
  const struct {
    std::uint16_t code;
    const char* expected;
  } cases[] = {
      {0x2204, "Record has been changed or deleted by another user, session, or table cursor in the table 'Tab'"},
      {0x2601, "Duplicate key found in the index 'Idx' of the table 'Tab'"},
      {0x2604, "A value must be provided for the field 'Fld' in the table 'Tab'"},
      {0x2727, "Invalid field number 'Fld' specified in the index 'Idx' for the table 'Tab'"},
      {0x2743, "Filter error for the table 'Tab' - Txt"},
      {0x2A06, "The database engine is not initialized"},
      {0x2B02, "Table 'Tab' does not exist"},
      {0x2B27, "An unknown operating system error 5 occurred with the table 'Tab'"},
      {0x2C0C, "The connection to the database server at 'Srv' has been lost"},
      {0x2C0F, "An unknown error ('Txt') occurred with the connection to the database server at 'Srv', please check "
               "the server log"},
      {0x2C18, "The user 'Usr' is not authorized to perform this operation with the database 'Db' on the database "
               "server at 'Srv'"},
      {0x2C19, "The user 'Usr' is not authorized to perform administration functions on the database server at "
               "'Srv'"},
      {0x2C1E, "The database 'Db' does not exist on the database server at 'Srv'"},
      {0x2C22, "The database user 'Usr' already exists for the database 'Db' on the database server at 'Srv'"},
      {0x2C25, "An error occurred during the export from the table 'Tab' - Txt"},
      {0x2EAD, "SQL error - Txt"},
      {0x3004, "Invalid field 'Fld' specified for the index 'Idx' in the table 'Tab'"},
      {0x3A9A, "Error uncompressing data"},
      {0x3E06, "The language driver for the table 'Tab' is not available or installed"},
      {0x0000, "An unknown error occurred"},
      {0x2C14, "An unknown error occurred"},
      {0x1234, "An unknown error occurred"},
  };
  for (const auto& c : cases) {
    const auto e = Raise(c.code, "Tab", "Srv", "Usr", "Db", "Fld", "Idx", "Txt");
    // Reads the record that the raise one line above has just written, so no other raise may come
    // between.
    EXPECT_EQ(GetErrorString(c.code), c.expected) << c.code;
    EXPECT_EQ(e.Message(), "NOVRIX Engine Error # " + std::to_string(c.code) + " " + c.expected);
  }
}

// Walks the whole table, so a new entry must also be counted here: 93 entries, of which 91 have a
// message, leaving code 0 and NOVRIX_REMOTECALLBACK.
TEST(EngineErrorMessages, EveryCodeOfTheTableRaisesWithItsMessage) {
  EXPECT_EQ(ErrorEntries().size(), 93u);
  int withMessage = 0;
  for (const ErrorEntry& entry : ErrorEntries()) {
    const auto e = Raise(entry.code, "Tab", "Srv", "Usr", "Db", "Fld", "Idx", "Txt");
    const String prefix = "NOVRIX Engine Error # " + std::to_string(entry.code) + " ";
    EXPECT_EQ(e.EngineCode(), entry.code);
    EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix);
    // None of the contexts holds a percent sign, so one left in the message means a place that was
    // not filled.
    EXPECT_EQ(e.Message().find('%'), String::npos) << entry.constant;
    EXPECT_EQ(TranslateErrorConstant(entry.code), entry.constant);
    if (entry.message != nullptr) {
      ++withMessage;
      EXPECT_NE(e.Message(), prefix + kUnknownErrorMessage) << entry.constant;
    }
  }
  EXPECT_EQ(withMessage, 91);
}

TEST(EngineErrorMessages, ConstantNames) {
  EXPECT_EQ(TranslateErrorConstant(0), "NOVRIX_NONE");
  EXPECT_EQ(TranslateErrorConstant(0x2C14), "NOVRIX_REMOTECALLBACK");
  EXPECT_EQ(TranslateErrorConstant(0x2601), "NOVRIX_KEYVIOL");
  EXPECT_EQ(TranslateErrorConstant(0x1234), "");
}

// The index text is itself "%s". If filled text were scanned again, that place would take the
// table name and the result would differ.
TEST(EngineErrorMessages, ContextsAreTextNeverFormats) {
  Raise(NOVRIX_KEYVIOL, "%s%n%d", "", "", "", "", "%s");
  EXPECT_EQ(GetErrorString(NOVRIX_KEYVIOL), "Duplicate key found in the index '%s' of the table '%s%n%d'");
}

// Two limits act one after the other: each context is cut to 255 characters on the raise, then the
// finished message to 254.
TEST(EngineErrorMessages, LongTextsAreCut) {
  const std::string table(300, 't');
  const auto e = Raise(NOVRIX_KEYVIOL, table, "", "", "", "", std::string(300, 'i'));
  EXPECT_EQ(e.TableContext(), std::string(255, 't'));
  EXPECT_EQ(e.IndexContext(), std::string(255, 'i'));
  const String message = GetErrorString(NOVRIX_KEYVIOL);
  // The words before the index name take 34 characters, so 220 of the 255 letters remain and the
  // table name does not appear at all.
  EXPECT_EQ(message, ("Duplicate key found in the index '" + std::string(255, 'i')).substr(0, 254));
  // The prefix with the code is added after the cut, so the exception's text may be longer than
  // 254 characters.
  EXPECT_EQ(e.Message(), "NOVRIX Engine Error # 9729 " + message);
}

// Code 0x2204 is 8708 in decimal, the form in which the message shows it.
TEST(EngineError, CarriesCodeContextsAndErrorNumbers) {
  qv::OSSetLastError(0);
  qv::OSSetLastSocketError(0);
  const auto plain = Raise(0x2204, "qvlog");
  EXPECT_EQ(plain.EngineCode(), 8708);
  EXPECT_EQ(plain.ErrorCode(), 8708);
  EXPECT_EQ(plain.Message(), "NOVRIX Engine Error # 8708 Record has been changed or deleted by another user, "
                             "session, or table cursor in the table 'qvlog'");
  EXPECT_EQ(plain.OSErrorCode(), 0);
  EXPECT_EQ(plain.SocketErrorCode(), 0);

  // A negative number checks that the OS error stays signed on its way through the record and into
  // decimal text.
  qv::OSSetLastError(-1);
  qv::OSSetLastSocketError(104);
  const auto e = Raise(NOVRIX_REMOTENOTAUTH, "T", "S", "U", "D", "F", "I", "X");
  EXPECT_EQ(e.OSErrorCode(), -1);
  EXPECT_EQ(e.SocketErrorCode(), 104);
  // Each context is a different letter, so two swapped slots would change the joined word.
  EXPECT_EQ(e.ServerContext() + e.UserContext() + e.DatabaseContext() + e.TableContext() + e.FieldContext() +
                e.IndexContext() + e.TextContext(),
            "SUDTFIX");
  EXPECT_EQ(GetErrorContext(7), "-1");
  EXPECT_EQ(GetErrorContext(8), "104");
  // Indexes on both sides of the valid range 0 to 8 give an empty text, not an error.
  EXPECT_EQ(GetErrorContext(9), "");
  EXPECT_EQ(GetErrorContext(-1), "");
  EXPECT_EQ(GetLastErrorNumber(), NOVRIX_REMOTENOTAUTH);
  // Puts the thread's error numbers back to zero, so that they do not reach tests that run later
  // on this thread.
  qv::OSSetLastError(0);
  qv::OSSetLastSocketError(0);
}

// Catching by the base class shows that the engine error is an EDatabaseError. Its status is its
// own code, 0x2B05 or 11013, while exceptions of other kinds become NOVRIX_OSUNKNOWN, 0x2B27 or
// 11047.
TEST(EngineError, IsADatabaseErrorAndConvertsToItsStatus) {
  try {
    RaiseError(NOVRIX_OSEACCES, "", "", "", "qvlog", "", "", "");
  } catch (const qv::EDatabaseError& e) {
    EXPECT_EQ(ConvertExceptionToStatus(e), 11013);
  }
  EXPECT_EQ(ConvertExceptionToStatus(qv::EConvertError("'x' is not a valid integer value")), NOVRIX_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToStatus(std::runtime_error("other")), 11047);
}

// The first raise leaves 'qvnumbers' in the record, and DbiError then builds its error from those
// contexts. Of 0x12801 the low 16 bits count, which gives 0x2801, or 10241.
TEST(EngineError, DbiErrorUsesTheLowWordAndTheLastContexts) {
  Raise(NOVRIX_OSENOENT, "qvnumbers");
  try {
    DbiError(0x10000 | NOVRIX_LOCKED);
    FAIL() << "DbiError returned";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.EngineCode(), NOVRIX_LOCKED);
    EXPECT_EQ(e.Message(), "NOVRIX Engine Error # 10241 The table 'qvnumbers' is already locked by another user");
  }
}

// Both threads write the same record. Without the lock held from the write to the throw, an
// exception could carry the other thread's code or table name.
TEST(EngineError, ThreadsRaisingAtOnceEachGetTheirOwnError) {
  constexpr int kRaises = 2000;
  const std::uint16_t codes[2] = {NOVRIX_KEYVIOL, NOVRIX_TABLEFULL};
  int mismatches[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The loop variable is captured by value because it changes while the threads run; each thread
    // counts in its own array element, which is read after the join.
    threads.emplace_back([&, t] {
      const std::string table = "table" + std::to_string(t);
      for (int i = 0; i < kRaises; ++i) {
        const auto e = Raise(codes[t], table, "", "", "", "", "index" + std::to_string(t));
        if (e.EngineCode() != codes[t] || e.TableContext() != table ||
            e.Message().find("'" + table + "'") == String::npos) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
}

TEST(LastErrorRecord, AssignAndClear) {
  AssignErrorContexts(NOVRIX_IMPORTERROR, 2, 3, "S", "U", "D", "T", "F", "I", "bad line 4");
  EXPECT_EQ(GetLastErrorNumber(), NOVRIX_IMPORTERROR);
  EXPECT_EQ(GetErrorString(NOVRIX_IMPORTERROR), "An error occurred during the import into the table 'T' - bad line 4");
  LockErrorInformation();
  LockErrorInformation(); // re-entrant
  // Takes the lock a third time on this thread; the two unlocks below match the two explicit locks
  // above.
  ClearErrorContexts();
  UnlockErrorInformation();
  UnlockErrorInformation();
  EXPECT_EQ(GetLastErrorNumber(), 0);
  EXPECT_EQ(GetErrorContext(3), "");
  EXPECT_EQ(GetErrorContext(7), "0");
}

} // namespace
} // namespace novrix
