// The tokenizer half of TExpressionParser.
#include <algorithm>

#include "engine/errors/engine_error.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/support/text_utilities.h"
#include "engine/support/word_lists.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

// Cuts an expression's text into tokens, one per NextToken call, and raises a parse error where a
// quoted token or comment is not closed. SetExpression has to load the text first; until then
// NextToken yields kind 0. The methods share one set of positions into a copy of the text, and the
// zero byte at its end stops the scans. Reading and testing a token work from the kind and bounds
// NextToken left, so its text must be taken before the next call.
constexpr std::size_t kMaxMessageLength = 255;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsNameChar(std::uint8_t c) { return IsAlphaNumeric(c) || IsNonLeading(c); }

} // namespace

TExpressionParser::TExpressionParser(TExpressionStatement* owner) : owner_(owner) {}

TExpressionParser::~TExpressionParser() = default;

void TExpressionParser::FreeExpression() {
  if (!holdsText_) return;
  expression_.clear();
  holdsText_ = false;
  currentPos_ = tokenStart_ = tokenEnd_ = literalStart_ = previousPos_ = 0;
  tokenKind_ = 0;
}

void TExpressionParser::SetExpression(std::string_view text) {
  FreeExpression();
  // A zero byte marks the end of the expression, so the text is cut at its first one: "ab", zero,
  // "cd" is kept as "ab" plus the terminator, size 3.
  const std::size_t end = std::min(text.find('\0'), text.size());
  expression_.assign(text.substr(0, end));
  expression_.push_back('\0');
  holdsText_ = true;
  currentPos_ = tokenStart_ = tokenEnd_ = literalStart_ = previousPos_ = 0;
  tokenKind_ = 0;
}

void TExpressionParser::SkipBlanks() {
  while (currentPos_ < expression_.size()) {
    const auto c = static_cast<std::uint8_t>(expression_[currentPos_]);
    if (c == 0 || c > 32) return;
    ++currentPos_;
  }
}

void TExpressionParser::SkipComments() {
  for (;;) {
    SkipBlanks();
    if (currentPos_ + 1 >= expression_.size() || expression_[currentPos_] != '/' ||
        expression_[currentPos_ + 1] != '*')
      return;
    const std::size_t close = expression_.find("*/", currentPos_ + 2);
    if (close == String::npos)
      RaiseParseError(String("Missing ending comment slash and asterisk in ") + ClauseText.str());
    currentPos_ = close + 2;
  }
}

void TExpressionParser::RaiseUnterminated(std::uint8_t kind, const char* message, std::size_t end) {
  if (end == std::string_view::npos) {
    // At the end of the text the message shows the token's text without its last two characters.
    const std::size_t textLength = expression_.empty() ? 0 : expression_.size() - 1;
    // For 'abc without its closing quote the text length is 4 and tokenEnd_ becomes 3, so
    // TokenAsString yields "a".
    currentPos_ = tokenEnd_ = textLength == 0 ? 0 : textLength - 1;
  } else {
    // The token's text runs to `end`, as if its closing character stood there.
    currentPos_ = end;
    tokenEnd_ = end + 1;
  }
  // The kind must be set before TokenAsString runs, which returns nothing for kind 0 and picks the
  // quote handling by kind.
  tokenKind_ = kind;
  RaiseParseError(String(message) + ShortenedForMessage(TokenAsString()) + "' in " + ClauseText.str());
}

// Kinds 1 to 7 are token classes; any other token is one character whose kind is its own code. The
// two cannot clash, since SkipBlanks passes over the codes 1 to 32. At the end kind 0 comes back
// without moving, so further calls return 0 again.
std::uint8_t TExpressionParser::NextToken() {
  if (!holdsText_) {
    tokenKind_ = 0;
    return 0;
  }
  // Taken before blanks and comments are skipped, so it is the end of the token before, which
  // ExpressionAsString cuts at.
  previousPos_ = currentPos_;
  SkipComments();
  tokenStart_ = currentPos_;
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(expression_[i]); };
  std::size_t pos = currentPos_;
  const std::uint8_t c = at(pos);
  std::uint8_t kind = 0;
  auto scanQuoted = [&](char close, std::uint8_t quotedKind, const char* message, bool doubled) {
    const std::size_t open = pos;
    pos = QuotedRunEnd(expression_, pos, close, doubled);
    // A string constant ends on its line: one whose line ends first lacks its quote there, and the lines after it
    // are not taken into it.
    if (quotedKind == 3) {
      const std::string_view run = std::string_view(expression_).substr(open, pos == std::string_view::npos ? pos : pos - open);
      // Checked before the missing quote, so an unclosed string followed by more lines is reported
      // with its own line only.
      if (const std::size_t lineEnd = run.find_first_of("\r\n"); lineEnd != std::string_view::npos)
        RaiseUnterminated(quotedKind, message, open + lineEnd);
    }
    if (pos == std::string_view::npos) RaiseUnterminated(quotedKind, message, std::string_view::npos);
    tokenEnd_ = pos;
    kind = quotedKind;
  };
  if (IsAlpha(c)) {
    while (IsNameChar(at(pos))) ++pos;
    kind = 1;
  } else if (c == '#') {
    ++pos;
    while (IsDigit(at(pos))) ++pos;
    kind = 5;
  } else if (c == '\'') {
    scanQuoted('\'', 3, "Missing single quote after '", true);
  } else if (c == '"') {
    scanQuoted('"', 4, "Missing double quote after '", true);
  } else if (c == '[') {
    scanQuoted(']', 2, "Missing right bracket after '", false);
  } else if (IsDigit(c)) {
    while (IsDigit(at(pos))) ++pos;
    kind = 6;
    for (;;) {
      const std::uint8_t d = at(pos);
      // A sign belongs to the number only right after an E: "1E+5" is one token, "1+5" is three.
      const bool sign = (d == '+' || d == '-') && (at(pos - 1) == 'E' || at(pos - 1) == 'e');
      if (!(IsDigit(d) || d == '.' || d == 'E' || d == 'e' || sign)) break;
      ++pos;
      kind = 7;
    }
  } else if (c == '.' && IsDigit(at(pos + 1))) {
    ++pos;
    for (;;) {
      const std::uint8_t d = at(pos);
      const bool sign = (d == '+' || d == '-') && (at(pos - 1) == 'E' || at(pos - 1) == 'e');
      if (!(IsDigit(d) || d == 'E' || d == 'e' || sign)) break;
      ++pos;
    }
    kind = 7;
  } else {
    kind = c;
    if (c != 0) ++pos;
  }
  currentPos_ = pos;
  tokenKind_ = kind;
  return kind;
}

String TExpressionParser::TokenAsString() const {
  if (!holdsText_ || tokenKind_ == 0) return {};
  std::string_view text(expression_);
  if (tokenKind_ >= 2 && tokenKind_ <= 4) {
    // Signed, because a lone quote at the end of the text gives tokenEnd_ equal to tokenStart_ and
    // a count of -2, read as empty. A closed 'abc' at 0 has tokenEnd_ 5 and count 3.
    const std::ptrdiff_t count =
        static_cast<std::ptrdiff_t>(tokenEnd_) - static_cast<std::ptrdiff_t>(tokenStart_) - 2;
    const std::string_view inner = count > 0 ? text.substr(tokenStart_ + 1, static_cast<std::size_t>(count)) : "";
    const char quote = tokenKind_ == 3 ? '\'' : tokenKind_ == 4 ? '"' : '\0';
    return ConvertQuotes(quote, inner);
  }
  return ConvertQuotes('\0', text.substr(tokenStart_, currentPos_ - tokenStart_));
}

// Only an unquoted name (kind 1) matches, so a keyword in quotes or brackets is not taken for one.
bool TExpressionParser::CheckTokenSymbol(std::string_view text) const {
  return tokenKind_ == 1 && qv::AnsiSameText(TokenAsString(), text);
}

bool TExpressionParser::NextTokenIsSymbol(std::string_view text) {
  const std::size_t current = currentPos_, start = tokenStart_, end = tokenEnd_, previous = previousPos_;
  const std::uint8_t kind = tokenKind_;
  bool found = false;
  try {
    NextToken();
    found = CheckTokenSymbol(text);
  } catch (const ENOVRIXEngineError&) {
    // The token after is not a symbol; its error is raised when the parse reads it.
  }
  // Restored after a failed scan too, since RaiseUnterminated moves the position and sets the kind
  // before it raises.
  currentPos_ = current;
  tokenStart_ = start;
  tokenEnd_ = end;
  previousPos_ = previous;
  tokenKind_ = kind;
  return found;
}

bool TExpressionParser::CheckTokenString(std::string_view text) const {
  return TokenIsString() && qv::AnsiSameText(TokenAsString(), text);
}

// Returns the text from literalStart_ up to the end of the token before the current one. With "a +
// b, c", literalStart_ 0 and the comma current, previousPos_ is 5 and the result is "a + b".
String TExpressionParser::ExpressionAsString() const {
  if (!holdsText_ || previousPos_ <= literalStart_) return {};
  return StripCRLFs(std::string_view(expression_).substr(literalStart_, previousPos_ - literalStart_));
}

void TExpressionParser::RaiseParseError(std::string_view message) const {
  RaiseError(ErrorCode, "", "", DatabaseName.view(), TableName.view(), "", "",
             message.substr(0, std::min(message.size(), kMaxMessageLength)));
}

// The prefix has to end with the opening quote, as only the closing one is added here.
void TExpressionParser::RaiseFound(std::string_view prefix) const {
  RaiseParseError(String(prefix) + ShortenedForMessage(TokenAsString()) + "' in " + ClauseText.str());
}

} // namespace novrix
