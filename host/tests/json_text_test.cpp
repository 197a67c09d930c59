#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ground/json_text.h"

namespace qb {
namespace {

using Json = nlohmann::json;

std::string library_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, WritesWhatTheLibraryWrites) {
  const Json cases[] = {
      nullptr, true, false, 0, -17, 18446744073709551615ull, 0.1, -1e300, 2.5,
      "", "plain text", "a \"quote\" and a \\ backslash", "tab\tnew line\ncontrol \x01 and \x7f",
      "caf\xc3\xa9 and \xf0\x9f\x98\x80", "broken \xc3 UTF-8 \xff", Json::object(), Json::array(),
      Json{{"b", 1}, {"a", Json::array({1, "two", nullptr, Json::object()})}, {"quoted \"key\"", "v"}},
      Json{{"thumbnailDataUrl", "data:image/png;base64,iVBORw0KGgo+/="}, {"dimensions", {{"width", 3}, {"height", 2}}}},
  };
  for (const Json& value : cases) EXPECT_EQ(json_text(value), library_text(value)) << library_text(value);
}

// Random documents of every kind of value, strings drawn from bytes that need escapes and bytes that
// do not.
Json random_value(std::mt19937& random, int depth) {
  const char alphabet[] = "abcXYZ09 +/=\"\\\n\x01\x7f\xc3\xa9\xff";
  auto text = [&] {
    std::string s;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) s += alphabet[random() % (sizeof alphabet - 1)];
    return s;
  };
  switch (depth > 3 ? random() % 4 : random() % 6) {
    case 0: return static_cast<std::int64_t>(random()) - (1ll << 31);
    case 1: return static_cast<double>(random()) / 7.0;
    case 2: return text();
    case 3: return random() % 2 == 0;
    case 4: {
      Json array = Json::array();
      for (int n = static_cast<int>(random() % 5); n > 0; --n) array.push_back(random_value(random, depth + 1));
      return array;
    }
    default: {
      Json object = Json::object();
      for (int n = static_cast<int>(random() % 5); n > 0; --n) object[text()] = random_value(random, depth + 1);
      return object;
    }
  }
}

TEST(JsonText, RandomDocumentsAreWrittenAsTheLibraryWritesThem) {
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    const Json value = random_value(random, 0);
    ASSERT_EQ(json_text(value), library_text(value)) << library_text(value);
  }
}

}  // namespace
}  // namespace qb
