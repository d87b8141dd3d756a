// SQL data type declarations read by TExpressionParser (the target of CAST and the type of a column definition).
#include <array>

#include "engine/expr/exp_parser.h"
#include "engine/support/field_types.h"

namespace novrix {

namespace {

// Tells ParseDataTypeExpression which bracketed arguments may or must follow a type keyword. The
// arguments stay expressions in the token; their values are not checked here.
enum class TTypeArguments {
  None,     // no arguments
  Optional, // optional ( a [, b] )
  Length,   // required ( n )
  Blob      // optional ( a , b ); without them the binary subtype
};

// One keyword with the type and subtype it stands for. Several keywords may share both, and then
// the token no longer tells which one was written, as with CHAR and VARCHAR.
struct TTypeKeyword {
  std::string_view Keyword;
  std::uint8_t DataType;
  std::uint8_t SubType;
  TTypeArguments Arguments;
};

// AUTOINC and MONEY are an INTEGER and a FLOAT that differ from the plain types in the subtype
// alone. A new keyword needs just a row here, as long as its arguments follow one of the existing
// forms.
constexpr std::array kTypeKeywords{
    TTypeKeyword{"SMALLINT", kFieldSmallInt, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"WORD", kFieldWord, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"INTEGER", kFieldInteger, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"INT", kFieldInteger, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"LARGEINT", kFieldLargeInt, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"AUTOINC", kFieldInteger, kSubTypeAutoInc, TTypeArguments::None},
    TTypeKeyword{"DECIMAL", kFieldBCD, kSubTypeNone, TTypeArguments::Optional},
    TTypeKeyword{"NUMERIC", kFieldBCD, kSubTypeNone, TTypeArguments::Optional},
    TTypeKeyword{"FLOAT", kFieldFloat, kSubTypeNone, TTypeArguments::Optional},
    TTypeKeyword{"MONEY", kFieldFloat, kSubTypeMoney, TTypeArguments::None},
    TTypeKeyword{"CHARACTER", kFieldString, kSubTypeNone, TTypeArguments::Length},
    TTypeKeyword{"CHAR", kFieldString, kSubTypeNone, TTypeArguments::Length},
    TTypeKeyword{"VARCHAR", kFieldString, kSubTypeNone, TTypeArguments::Length},
    TTypeKeyword{"BYTES", kFieldBytes, kSubTypeNone, TTypeArguments::Length},
    TTypeKeyword{"VARBYTES", kFieldBytes, kSubTypeNone, TTypeArguments::Length},
    TTypeKeyword{"BINARY", kFieldBytes, kSubTypeNone, TTypeArguments::Length},
    TTypeKeyword{"VARBINARY", kFieldBytes, kSubTypeNone, TTypeArguments::Length},
    TTypeKeyword{"DATE", kFieldDate, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"TIME", kFieldTime, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"TIMESTAMP", kFieldTimeStamp, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"BOOLEAN", kFieldBoolean, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"BOOL", kFieldBoolean, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"BIT", kFieldBoolean, kSubTypeNone, TTypeArguments::None},
    TTypeKeyword{"BLOB", kFieldBlob, kSubTypeBinary, TTypeArguments::Blob},
    TTypeKeyword{"LONGVARBINARY", kFieldBlob, kSubTypeBinary, TTypeArguments::None},
    TTypeKeyword{"LONGVARCHAR", kFieldBlob, kSubTypeMemo, TTypeArguments::None},
    TTypeKeyword{"MEMO", kFieldBlob, kSubTypeMemo, TTypeArguments::None},
    TTypeKeyword{"GRAPHIC", kFieldBlob, kSubTypeGraphic, TTypeArguments::None}};

// Joins the parts of an error message around the keyword, so that the message names the type as
// the table spells it.
String Text(std::string_view a, std::string_view b, std::string_view c) {
  String text(a);
  text += b;
  text += c;
  return text;
}

} // namespace

// Expects the parser to stand on the type keyword and leaves it behind the declaration. With
// allowMissing, a missing keyword returns before the token is changed or the parser moves on.
void TExpressionParser::ParseDataTypeExpression(TExpToken& token, TParseOptions options, bool allowMissing) {
  const TTypeKeyword* match = nullptr;
  // The scan runs through the whole table, so if two rows matched the later one would count.
  for (const auto& candidate : kTypeKeywords)
    if (CheckTokenSymbol(candidate.Keyword)) match = &candidate;
  if (match == nullptr) {
    if (allowMissing) return;
    // Must not return, because match is null here and is read right below.
    RaiseFound("SQL data type keyword expected, instead found '");
  }
  // Views a literal of the table, so it stays valid after NextToken has moved past the keyword.
  const std::string_view name = match->Keyword;
  NextToken();
  token.DataType = match->DataType;
  token.SubType = match->SubType;
  const String closeMessage = Text("Right parentheses expected after ", name, " data type arguments, instead found '");
  // The token takes over the parsed expression. Positions 1 and 2 are used because position 0
  // holds the operand of CAST.
  auto argument = [&](std::size_t index) { token.SetArgumentExpToken(index, ParseExpression8(options).release()); };
  switch (match->Arguments) {
  case TTypeArguments::None: break;
  case TTypeArguments::Optional:
    // Without a bracket the type has no arguments. DECIMAL(10) fills position 1, and DECIMAL(10,
    // 2) also puts the 2 into position 2.
    if (!CheckToken('(')) break;
    NextToken();
    argument(1);
    if (CheckToken(',')) {
      NextToken();
      argument(2);
    } else if (!CheckToken(')')) {
      RaiseFound(Text("Comma expected after first ", name, " argument, instead found '"));
    }
    Require(')', closeMessage);
    break;
  case TTypeArguments::Length:
    Require('(', Text("Left parentheses expected after ", name, " data type, instead found '"));
    argument(1);
    Require(')', closeMessage);
    break;
  case TTypeArguments::Blob:
    if (!CheckToken('(')) break;
    // The binary subtype from the table holds for a bare BLOB; with arguments it is dropped, as
    // the subtype is then given by them. Both arguments are required once the bracket is open.
    token.SubType = kSubTypeNone;
    NextToken();
    argument(1);
    Require(',', "Comma expected after first BLOB argument, instead found '");
    argument(2);
    Require(')', closeMessage);
    break;
  }
}

} // namespace novrix
