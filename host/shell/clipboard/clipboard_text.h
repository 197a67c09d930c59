#pragma once
// Which text target to ask a clipboard owner for, and how to read the bytes it answers with. Owners
// differ: most offer UTF8_STRING, some only STRING (Latin-1), TEXT (whatever type they answer with),
// text/plain with or without a charset, and some send bytes that are not what their target says.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// The text target to ask for among those offered, best first; nullopt when none is a text.
// COMPOUND_TEXT is not asked for: the owners that offer it offer STRING or UTF8_STRING beside it.
std::optional<std::string> pick_text_target(const std::vector<std::string>& offered);

struct DecodedText {
  std::string utf8;
  // Invalid sequences that became U+FFFD; 0 when the bytes were what their type says.
  std::size_t replaced = 0;
};

// The bytes of a text answer as UTF-8, read as `type` (the type the owner answered with) says:
// UTF8_STRING and charset=utf-8 as UTF-8, STRING as Latin-1, another charset through the system's
// converter, and TEXT or a bare text/plain as UTF-8 where valid, else Latin-1. The text ends at its
// first NUL. nullopt: `type` names no text.
std::optional<DecodedText> decode_clipboard_text(std::string_view type, std::string_view bytes);

// UTF-8 with each maximal invalid subsequence replaced by U+FFFD.
DecodedText utf8_with_replacements(std::string_view bytes);

}  // namespace qb
