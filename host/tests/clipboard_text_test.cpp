#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard_text.h"

namespace qb {
namespace {

struct PickCase {
  std::vector<std::string> offered;
  std::optional<std::string> picked;
};

TEST(PickTextTarget, TakesTheTargetThatSaysMostAboutItsBytes) {
  const std::vector<PickCase> cases = {
      {{"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING", "TEXT", "text/plain"}, "UTF8_STRING"},
      {{"text/plain", "text/plain;charset=utf-8", "STRING"}, "text/plain;charset=utf-8"},
      {{"TEXT", "STRING"}, "STRING"},
      {{"TARGETS", "TEXT"}, "TEXT"},
      {{"TARGETS", "text/plain"}, "text/plain"},
      {{"text/plain", "TEXT"}, "TEXT"},
      {{"text/plain", "text/plain;charset=ISO-8859-1"}, "text/plain;charset=ISO-8859-1"},
      {{"COMPOUND_TEXT", "STRING"}, "STRING"},
      {{"COMPOUND_TEXT"}, std::nullopt},
      {{"text/plain; charset=\"UTF-8\"", "text/plain;charset=iso-8859-15"}, "text/plain; charset=\"UTF-8\""},
      {{"TARGETS", "image/png", "text/html", "text/uri-list"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_text_target(c.offered), c.picked) << ::testing::PrintToString(c.offered);
}

struct DecodeCase {
  const char* what;
  std::string type;
  std::string bytes;
  std::optional<std::string> text;  // nullopt: not a text type
  std::size_t replaced;
};

TEST(DecodeClipboardText, ReadsTheBytesAsTheirTypeSays) {
  const std::string cafe_utf8 = "caf\xC3\xA9";
  const std::string cafe_latin1 = "caf\xE9";
  const std::vector<DecodeCase> cases = {
      {"UTF-8 as UTF-8", "UTF8_STRING", cafe_utf8, cafe_utf8, 0},
      {"Latin-1 bytes under UTF8_STRING", "UTF8_STRING", cafe_latin1, "caf\xEF\xBF\xBD", 1},
      {"a lone 0xFF", "UTF8_STRING", "a\xFF" "b", "a\xEF\xBF\xBD" "b", 1},
      {"STRING is Latin-1", "STRING", cafe_latin1, cafe_utf8, 0},
      {"TEXT answered as TEXT, valid UTF-8", "TEXT", cafe_utf8, cafe_utf8, 0},
      {"TEXT answered as TEXT, Latin-1", "TEXT", cafe_latin1, cafe_utf8, 0},
      {"bare text/plain, valid UTF-8", "text/plain", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5", 0},
      {"bare text/plain, Latin-1", "text/plain", cafe_latin1, cafe_utf8, 0},
      {"bare text/plain, a lone 0xFF", "text/plain", "\xFF", "\xC3\xBF", 0},
      {"text/plain with charset=utf-8", "text/plain;charset=utf-8", cafe_utf8, cafe_utf8, 0},
      {"charset=UTF-8 with invalid bytes", "text/plain; charset=\"UTF-8\"", cafe_latin1, "caf\xEF\xBF\xBD", 1},
      {"charset=iso-8859-1", "text/plain;charset=ISO-8859-1", cafe_latin1, cafe_utf8, 0},
      {"charset=utf-16le through the converter", "text/plain;charset=utf-16le", std::string("c\0\xE9\0", 4), "c\xC3\xA9", 0},
      {"charset=windows-1252 through the converter", "text/plain;charset=windows-1252", "\x80 5", "\xE2\x82\xAC 5", 0},
      {"a utf-16le text cut inside a unit reads as bare text/plain", "text/plain;charset=utf-16le",
       std::string("c\0\xE9\0\x41", 5), "c", 0},
      {"an unknown charset reads as bare text/plain", "text/plain;charset=x-no-such", cafe_latin1, cafe_utf8, 0},
      {"the text ends at its first NUL", "UTF8_STRING", std::string("ab\0cd", 5), "ab", 0},
      {"an empty answer is an empty text", "STRING", "", "", 0},
      {"an image is no text", "image/png", "\x89PNG", std::nullopt, 0},
      {"an HTML text is not asked for as plain text", "text/html", "<b>x</b>", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoded = decode_clipboard_text(c.type, c.bytes);
    ASSERT_EQ(decoded.has_value(), c.text.has_value());
    if (!decoded) continue;
    EXPECT_EQ(decoded->utf8, *c.text);
    EXPECT_EQ(decoded->replaced, c.replaced);
  }
}

TEST(Utf8WithReplacements, ReplacesEachMaximalInvalidSubsequenceOnce) {
  const std::vector<std::pair<std::string, std::pair<std::string, std::size_t>>> cases = {
      {"plain ascii", {"plain ascii", 0}},
      {"\xF0\x9F\x98\x80 emoji", {"\xF0\x9F\x98\x80 emoji", 0}},
      // A cut four-byte sequence is one replacement, then the ASCII after it survives.
      {"\xF0\x9F\x98x", {"\xEF\xBF\xBDx", 1}},
      // Overlong forms, surrogates and code points above U+10FFFF are never valid.
      {"\xC0\xAF", {"\xEF\xBF\xBD\xEF\xBF\xBD", 2}},
      {"\xED\xA0\x80", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3}},
      {"\xF4\x90\x80\x80", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4}},
      {"\xE2\x82", {"\xEF\xBF\xBD", 1}},
      {"\x80\x80", {"\xEF\xBF\xBD\xEF\xBF\xBD", 2}},
  };
  for (const auto& [bytes, expected] : cases) {
    DecodedText decoded = utf8_with_replacements(bytes);
    EXPECT_EQ(decoded.utf8, expected.first) << ::testing::PrintToString(bytes);
    EXPECT_EQ(decoded.replaced, expected.second) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace qb
