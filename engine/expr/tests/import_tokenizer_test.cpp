/*
 * Splits import text with TImportParser and checks the kind and text of each token, the errors for
 * unclosed quotes and the token tests. The settings come first, then SetExpression, and after that
 * each NextToken moves to the next token, which the other calls describe. Kind 0 marks the end of
 * the text.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/expr/import_tokenizer.h"

namespace novrix {
namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// Collects tokens up to and including the end token, so even an empty text gives one entry and
// each expected list closes with {0, ""}.
Tokens Split(std::string_view text, char delimiter) {
  TImportParser parser;
  parser.Delimiter = delimiter;
  parser.ErrorCode = 11300;
  parser.SetExpression(text);
  Tokens tokens;
  do {
    parser.NextToken();
    tokens.emplace_back(parser.TokenKind(), parser.TokenAsString());
  } while (!parser.CheckToken('\0'));
  return tokens;
}

TEST(ImportTokenizer, SplitsFieldsAndLineEnds) {
  struct Case {
    const char* name;
    std::string_view text;
    char delimiter;
    Tokens expected;
  };
  // Plain fields have kind 1, single-quoted ones 3 and double-quoted ones 4. A delimiter or line
  // end has its own character code, so a comma is 44. A doubled quote inside a field counts as
  // one: 'it''s' gives it's.
  const Case cases[] = {
      {"fields and line end", "a,b\r\n", ',', {{1, "a"}, {44, ","}, {1, "b"}, {13, "\r"}, {10, "\n"}, {0, ""}}},
      {"empty field", ",,", ',', {{44, ","}, {44, ","}, {0, ""}}},
      {"leading blanks skipped, trailing kept", "  a  ,b", ',', {{1, "a  "}, {44, ","}, {1, "b"}, {0, ""}}},
      {"tab belongs to the field", "\ta,b", ',', {{1, "\ta"}, {44, ","}, {1, "b"}, {0, ""}}},
      {"single-quoted field", "'it''s',x", ',', {{3, "it's"}, {44, ","}, {1, "x"}, {0, ""}}},
      {"double-quoted field", "\"a\"\"b\";c", ';', {{4, "a\"b"}, {59, ";"}, {1, "c"}, {0, ""}}},
      {"doubled quotes in a plain field", "a''b", ',', {{1, "a'b"}, {0, ""}}},
      {"text after a closing quote", "'x'  y,z", ',', {{3, "x"}, {1, "y"}, {44, ","}, {1, "z"}, {0, ""}}},
      {"delimiter inside quotes", "'a,b',c", ',', {{3, "a,b"}, {44, ","}, {1, "c"}, {0, ""}}},
      {"quote as delimiter opens a field", "'a'", '\'', {{3, "a"}, {0, ""}}},
      {"blank as delimiter is skipped", "a b", ' ', {{1, "a"}, {1, "b"}, {0, ""}}},
      {"tab delimiter", "a\tb", '\t', {{1, "a"}, {9, "\t"}, {1, "b"}, {0, ""}}},
      {"text ends at NUL", std::string_view("a\0b", 3), ',', {{1, "a"}, {0, ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.text, c.delimiter), c.expected) << c.name;
}

TEST(ImportTokenizer, UnterminatedQuoteRaisesWithTheImportContext) {
  struct Case {
    std::string_view text;
    const char* message;
  };
  const Case cases[] = {{"'abcd", "Missing single quote after 'ab' in import data"},
                        {"x,\"abcd", "Missing double quote after 'ab' in import data"},
                        {"'", "Missing single quote after '' in import data"}};
  for (const Case& c : cases) {
    TImportParser parser;
    parser.ErrorCode = 11300;
    parser.TableName = "qvlog";
    parser.ClauseText = "import data";
    parser.SetExpression(c.text);
    try {
      // The body is empty because the call itself is expected to throw.
      while (parser.NextToken() != 0) {
      }
      // Reached only if the text ended without an error; it records a failure and lets the
      // remaining cases run.
      ADD_FAILURE() << c.text;
    } catch (const ENOVRIXEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), 11300);
      EXPECT_EQ(error.TableContext(), "qvlog");
      EXPECT_EQ(error.TextContext(), c.message);
    }
  }
}

TEST(ImportTokenizer, TokenTests) {
  TImportParser parser;
  parser.SetExpression("Name,'Name'");
  parser.NextToken();
  // An unquoted field is a symbol and a quoted one a string. Each test accepts only its own kind
  // and ignores case.
  EXPECT_TRUE(parser.CheckTokenSymbol("NAME"));
  EXPECT_FALSE(parser.CheckTokenString("NAME"));
  parser.NextToken();
  // Positions count from 0: the comma after the four letters of Name stands at 4.
  EXPECT_EQ(parser.GetCurPos(), 4u);
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenString("name"));
  EXPECT_FALSE(parser.CheckTokenSymbol("name"));
}

} // namespace
} // namespace novrix
