/*
 * Cuts the caller's text into tokens by moving a read position forward, one NextToken call at a
 * time. SetExpression has to come first, since it resets the positions. NextToken then records the
 * token's start and kind, and TokenAsString and the check functions read that record until the
 * next call. A missing closing quote raises an error with the context texts.
 */
#include "engine/expr/import_tokenizer.h"

#include <algorithm>

#include "engine/errors/last_error.h"
#include "engine/support/text_utilities.h"
#include "platform/rtl/strings.h"

namespace novrix {

void TImportParser::SetExpression(std::string_view text) {
  line_ = text.substr(0, std::min(text.find('\0'), text.size()));
  currentPos_ = tokenStart_ = tokenEnd_ = 0;
  tokenKind_ = 0;
}

std::uint8_t TImportParser::At(std::size_t position) const {
  // A position past the end reads as 0, and because the view was cut at its first NUL, 0 can mean
  // only the end.
  return position < line_.size() ? static_cast<std::uint8_t>(line_[position]) : 0;
}

void TImportParser::RaiseUnterminated(std::uint8_t kind, const char* message) {
  currentPos_ = tokenEnd_ = line_.empty() ? 0 : line_.size() - 1;
  tokenKind_ = kind;
  String text = String(message) + TokenAsString() + "' in " + ClauseText.str();
  text.resize(std::min<std::size_t>(text.size(), 255));
  RaiseError(ErrorCode, "", "", DatabaseName.view(), TableName.view(), "", "", text);
}

std::uint8_t TImportParser::NextToken() {
  std::size_t pos = currentPos_;
  while (At(pos) == ' ') ++pos;
  tokenStart_ = pos;
  const std::uint8_t c = At(pos);
  std::uint8_t kind = 1;
  if (c == '\'' || c == '"') {
    kind = c == '\'' ? 3 : 4;
    pos = QuotedRunEnd(line_, pos, static_cast<char>(c), true);
    if (pos == std::string_view::npos)
      RaiseUnterminated(kind, kind == 3 ? "Missing single quote after '" : "Missing double quote after '");
    tokenEnd_ = pos;
  } else {
    auto isStop = [&](std::uint8_t d) {
      return d == 0 || d == '\n' || d == '\r' || d == static_cast<std::uint8_t>(Delimiter);
    };
    if (isStop(c)) {
      kind = c;
      // The end is not stepped over, so further calls answer 0 again. With a comma as delimiter,
      // a,,b gives the kinds 1, 44, 44, 1 and 0.
      if (c != 0) ++pos;
    } else {
      while (!isStop(At(pos))) ++pos;
    }
  }
  currentPos_ = pos;
  tokenKind_ = kind;
  return kind;
}

String TImportParser::TokenAsString() const {
  if (tokenKind_ == 3 || tokenKind_ == 4) {
    // Signed, because the count can fall below zero: for a text that is one lone quote,
    // RaiseUnterminated sets tokenEnd_ to 0 and the count is -2, which must give an empty text.
    const std::ptrdiff_t count =
        static_cast<std::ptrdiff_t>(tokenEnd_) - static_cast<std::ptrdiff_t>(tokenStart_) - 2;
    const std::string_view inner = count > 0 ? line_.substr(tokenStart_ + 1, static_cast<std::size_t>(count)) : "";
    return ConvertQuotes(tokenKind_ == 3 ? '\'' : '"', inner);
  }
  if (tokenStart_ >= line_.size()) return {};
  return ConvertQuotes('\0', line_.substr(tokenStart_, currentPos_ - tokenStart_));
}

bool TImportParser::CheckTokenSymbol(std::string_view text) const {
  return tokenKind_ == 1 && qv::AnsiSameText(TokenAsString(), text);
}

bool TImportParser::CheckTokenString(std::string_view text) const {
  return (tokenKind_ == 3 || tokenKind_ == 4) && qv::AnsiSameText(TokenAsString(), text);
}

} // namespace novrix
