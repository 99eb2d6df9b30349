// Forgiving JSON parsing for the agents' files. A strict parser refuses a whole line or
// document over one flaw that says nothing about the rest of it: a stray byte, an emoji cut
// between its two surrogate escapes, a number wider than 64 bits. Each of those would cost
// a transcript line with its token usage, or a whole session document, so the readers parse
// through here and get the document with the flaw mended.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

namespace korvo {

// `text` with the flaws mended that a strict parse refuses and that writers do produce:
// a \u escape of a surrogate without its partner becomes \ufffd; an integer beyond the
// 64-bit range becomes the nearest bound (18446744073709551615 or -9223372036854775808); a
// number with a fraction or exponent too large for a double becomes the largest finite
// double of its sign. Everything else is copied as it is, so text that was broken in some
// other way stays broken.
std::string repair_json(std::string_view text);

// Parses `text` into `out` (which lives in `parser`). Invalid UTF-8 is replaced by U+FFFD
// and the repairs above are applied when the parse fails on a string or a number.
// `padded` says that SIMDJSON_PADDING readable bytes follow `text`, which spares a copy.
simdjson::error_code parse_json(simdjson::dom::parser& parser, std::string_view text,
                                simdjson::dom::element& out, bool padded = false);

}  // namespace korvo
