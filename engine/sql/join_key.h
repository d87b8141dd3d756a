// The keys under which a join's automatic index (join_index.h) groups the values of a column: two values that the
// engine's `=` finds equal always share a key, so the records of one key hold every record a value can join (and
// possibly more, which the join's filter then turns away).
//
// Numbers share keys across their types (a whole FLOAT has the key of the integer it equals; BCD meets only BCD);
// dates, times and time stamps are keyed within their own type, booleans by truth, and texts upper-cased as the
// comparison of a table without a locale sees them, plain or case-blind. There is no key for NULL, the empty text
// (NULL to the evaluator), NaN (equal to every number in a comparison), a text compared under a locale, bytes or a
// BLOB. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/expr/exp_token.h"

namespace novrix {

// The kinds of value that keys follow; a value meets only values of its own kind.
enum class TJoinKeyClass : std::uint8_t { kcNone, kcNumber, kcBcd, kcDate, kcTime, kcStamp, kcBoolean, kcText };

TJoinKeyClass JoinKeyClassOf(std::uint8_t dataType);
// The key of a value of the kind; nothing for a value of another kind or one without a key. `plainText`: texts are
// compared without a locale (texts have no key otherwise).
std::optional<std::string> JoinValueKey(const TExpToken& value, TJoinKeyClass keyClass, bool plainText);

} // namespace novrix
