// `TImportParser`: splits delimited text into fields for the import of a text file into a table.
//
// The importer sets `Delimiter`, `ErrorCode` and the context texts, hands a block of text to `SetExpression` and reads
// tokens with `NextToken` until the block ends. Tokens are plain fields (kind 1), single-quoted fields (3),
// double-quoted fields (4) with doubled quotes inside, and single characters whose code is the kind: 0 the end of the
// text, 10 a line feed, 13 a carriage return, or the delimiter. Only the blank is skipped before a token; quotes are
// tested before the delimiter. The text is the caller's: it is not copied and must stay unchanged while tokens are
// read. One tokenizer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

class TImportParser {
public:
  TImportParser() = default;

  // The text ends at its first NUL byte or at the end of the view.
  void SetExpression(std::string_view text);
  std::uint8_t NextToken();
  std::uint8_t TokenKind() const { return tokenKind_; }
  String TokenAsString() const;
  bool CheckTokenSymbol(std::string_view text) const;
  bool CheckTokenString(std::string_view text) const;
  bool CheckToken(char c) const { return tokenKind_ == static_cast<std::uint8_t>(c); }
  std::size_t GetCurPos() const { return tokenStart_; }

  char Delimiter = ',';
  std::uint16_t ErrorCode = 0;
  TShortName DatabaseName;
  TShortName TableName;
  TShortName ClauseText;

private:
  std::uint8_t At(std::size_t position) const;
  [[noreturn]] void RaiseUnterminated(std::uint8_t kind, const char* message);

  std::string_view line_;
  std::size_t currentPos_ = 0;
  std::size_t tokenStart_ = 0;
  std::uint8_t tokenKind_ = 0;
  std::size_t tokenEnd_ = 0;
};

} // namespace novrix
