/*
 * Rewrites CREATE TABLE and CREATE INDEX as lists of tokens instead of parsing SQL.
 * TranslateDefinition cuts the statement into tokens, finds the first opening parenthesis and
 * picks a rewrite by the leading words. The rewrite edits the comma-separated items inside those
 * parentheses, and Join puts the result together with single blanks. Other statements are returned
 * from the original text, so their spacing survives.
 */
#include "tools/sqllogic/slt_translate.h"

#include <cctype>
#include <vector>

namespace novrix::sqllogic {

namespace {

// The dot counts as a word character, so `1.5` or `t1.a` stays one token and is not pulled apart
// by the blanks Join adds.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Words, quoted strings and names, and single punctuation characters; blanks dropped.
std::vector<std::string> Tokens(std::string_view sql) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'' || c == '"' || c == '[') {
      // The token keeps its quotes, so `'TEXT'` can't match the keyword TEXT in Is.
      const char close = c == '[' ? ']' : c;
      std::size_t end = i + 1;
      while (end < sql.size()) {
        // A doubled closing quote stands for the quote itself: `'it''s'` is one token. Bracketed
        // names end at the first `]`.
        if (sql[end] == close && close != ']' && end + 1 < sql.size() && sql[end + 1] == close) end += 2;
        else if (sql[end] == close) break;
        else ++end;
      }
      // Without a closing quote `end` is already at the end of the text; the clamp then makes the
      // rest of the text the last token.
      end = std::min(end + 1, sql.size());
      tokens.emplace_back(sql.substr(i, end - i));
      i = end;
    } else if (IsWordChar(c)) {
      std::size_t end = i;
      while (end < sql.size() && IsWordChar(sql[end])) ++end;
      tokens.emplace_back(sql.substr(i, end - i));
      i = end;
    } else {
      tokens.emplace_back(1, c);
      ++i;
    }
  }
  return tokens;
}

// Ignores case in `token` only, so `word` must be given in capitals.
bool Is(const std::string& token, std::string_view word) {
  if (token.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(token[i])) != word[i]) return false;
  return true;
}

std::string Join(const std::vector<std::string>& tokens) {
  std::string text;
  for (const std::string& token : tokens) {
    if (!text.empty()) text += ' ';
    text += token;
  }
  return text;
}

// The items between the parentheses that open at `open`, split at the commas of that level; `close` is set to the
// closing parenthesis (tokens.size() when missing).
std::vector<std::vector<std::string>> Items(const std::vector<std::string>& tokens, std::size_t open,
                                            std::size_t& close) {
  // Starting with one item means that `()` gives a single empty item, not an empty list.
  std::vector<std::vector<std::string>> items(1);
  int depth = 0;
  for (close = open + 1; close < tokens.size(); ++close) {
    const std::string& token = tokens[close];
    if (token == "(") ++depth;
    // The depth is tested before it is lowered: in `b varchar(5))` the first `)` finds depth 1 and
    // belongs to the item, the second finds 0 and ends the list.
    if (token == ")" && depth-- == 0) break;
    if (token == "," && depth == 0) items.emplace_back();
    else items.back().push_back(token);
  }
  return items;
}

std::string TranslateTable(std::vector<std::string> tokens, std::size_t open) {
  std::size_t close = 0;
  std::vector<std::vector<std::string>> items = Items(tokens, open, close);
  std::vector<std::string> keys;
  for (std::vector<std::string>& item : items) {
    if (item.size() >= 2 && Is(item[1], "TEXT")) item[1] = "VARCHAR(250)";
    // Starts behind the name and the type. A table constraint `PRIMARY KEY (a)` has its words at 0
    // and 1 and is left alone.
    for (std::size_t i = 2; i + 1 < item.size(); ++i)
      if (Is(item[i], "PRIMARY") && Is(item[i + 1], "KEY")) {
        keys.push_back(item[0]);
        item.erase(item.begin() + static_cast<std::ptrdiff_t>(i), item.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
      }
  }
  if (!keys.empty()) {
    std::vector<std::string> key = {"PRIMARY", "KEY", "("};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) key.push_back(",");
      key.push_back(keys[i]);
    }
    key.push_back(")");
    items.push_back(std::move(key));
  }
  std::vector<std::string> result(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(open) + 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) result.push_back(",");
    result.insert(result.end(), items[i].begin(), items[i].end());
  }
  // Copies from the closing parenthesis on, which keeps whatever follows the column list.
  result.insert(result.end(), tokens.begin() + static_cast<std::ptrdiff_t>(close), tokens.end());
  return Join(result);
}

std::string TranslateIndex(std::vector<std::string> tokens, std::size_t indexWord, std::size_t open) {
  std::size_t close = 0;
  std::vector<std::vector<std::string>> items = Items(tokens, open, close);
  bool allDescending = true;
  for (std::vector<std::string>& item : items) {
    const bool descending = !item.empty() && Is(item.back(), "DESC");
    // The size check keeps an item of one word from becoming empty.
    if (!item.empty() && (descending || Is(item.back(), "ASC")) && item.size() > 1) item.pop_back();
    allDescending = allDescending && descending;
  }
  std::vector<std::string> result(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(open) + 1);
  // `indexWord` still fits here because the head is copied unchanged: position 1 gives `CREATE
  // DESC INDEX`, position 2 `CREATE UNIQUE DESC INDEX`.
  if (allDescending) result.insert(result.begin() + static_cast<std::ptrdiff_t>(indexWord), "DESC");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) result.push_back(",");
    result.insert(result.end(), items[i].begin(), items[i].end());
  }
  result.insert(result.end(), tokens.begin() + static_cast<std::ptrdiff_t>(close), tokens.end());
  return Join(result);
}

} // namespace

std::string TranslateDefinition(std::string_view sql) {
  const std::vector<std::string> tokens = Tokens(sql);
  // Three tokens are the minimum because `tokens[2]` is read below when the second word is UNIQUE.
  if (tokens.size() < 3 || !Is(tokens[0], "CREATE")) return std::string(sql);
  std::size_t open = 0;
  while (open < tokens.size() && tokens[open] != "(") ++open;
  if (open == tokens.size()) return std::string(sql);
  if (Is(tokens[1], "TABLE")) return TranslateTable(tokens, open);
  const std::size_t indexWord = Is(tokens[1], "UNIQUE") ? 2 : 1;
  if (Is(tokens[indexWord], "INDEX")) return TranslateIndex(tokens, indexWord, open);
  return std::string(sql);
}

} // namespace novrix::sqllogic
