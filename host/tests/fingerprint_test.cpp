#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clipboard/clipboard.h"
#include "clipboard_poller.h"

namespace qb {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string hash_hex(std::span<const std::uint8_t> bytes) { return fmt::format("{:x}", content_hash(bytes)); }

// Reference values of XXH64 (seed 0), as the system's libxxhash computes them.
TEST(ContentHash, MatchesTheReferenceXxh64) {
  std::vector<std::uint8_t> counting(20), pattern(1000);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xff);
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint64_t hash;
  } cases[] = {
      {{}, 0xef46db3751d8e999ULL},
      {bytes_of("hello"), 0x26c7827d889f6da3ULL},
      {bytes_of("abc"), 0x44bc2cf5ad770999ULL},
      {std::vector<std::uint8_t>(16, 255), 0xa721445d6a57c444ULL},
      {counting, 0xa3e3fbe96798d8acULL},
  };
  for (const auto& c : cases) EXPECT_EQ(content_hash(c.bytes), c.hash) << c.bytes.size() << " bytes";
  // Past the 32-byte stripes, with each kind of tail (8-byte words, a 4-byte word, single bytes).
  struct Prefix {
    std::size_t size;
    std::uint64_t hash;
  } prefixes[] = {{7, 0x9a7b149959ce60d8ULL}, {33, 0x50a7cfc7ba588784ULL}, {1000, 0x5f235fa033f1a3fbULL}};
  for (const auto& p : prefixes)
    EXPECT_EQ(content_hash(std::span(pattern).first(p.size)), p.hash) << p.size << " bytes";
}

TEST(ImageFingerprint, KeepsTheShortFormAsItsPrefix) {
  std::vector<std::uint8_t> counting(20);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::vector<std::uint8_t> rgba;
    std::string prefix;
  } cases[] = {
      {{1, 2, 3, 4}, "image:4:7c42:1dcfe"},
      {std::vector<std::uint8_t>(8, 0), "image:8:0:0"},
      {std::vector<std::uint8_t>(16, 255), "image:16:ada3df00:ada3df00"},
      {counting, "image:20:e4c87008:818102f8"},
  };
  for (const auto& c : cases) EXPECT_EQ(image_fingerprint(c.rgba), c.prefix + ":" + hash_hex(c.rgba)) << c.prefix;
  EXPECT_EQ(image_fingerprint({}), "image:empty");
}

TEST(ImageFingerprint, TellsApartImagesWhoseLengthHeadAndTailAgree) {
  // One 8x8 image, then the same with one pixel in the middle changed: the short form cannot see it.
  std::vector<std::uint8_t> first(8 * 8 * 4, 40), second = first;
  second[128] = 41;
  const std::string a = image_fingerprint(first), b = image_fingerprint(second);
  EXPECT_EQ(a.substr(0, a.rfind(':')), b.substr(0, b.rfind(':')));
  EXPECT_NE(a, b);
  // The same pixels always give the same fingerprint.
  EXPECT_EQ(image_fingerprint(std::vector<std::uint8_t>(first)), a);
}

TEST(TextFingerprint, CountsUtf8BytesAndHashesTheWholeText) {
  struct Case {
    std::string text;
    std::string prefix;  // empty: no fingerprint
  } cases[] = {
      {"hello", "text:5"},
      {"\xC3\xA9", "text:2"},      // é
      {"\xE2\x82\xAC", "text:3"},  // €
      {"   ", "text:3"},           // blank is not empty here
      {"", ""},
  };
  for (const auto& c : cases) {
    if (c.prefix.empty()) {
      EXPECT_EQ(text_fingerprint(c.text), "");
    } else {
      EXPECT_EQ(text_fingerprint(c.text), c.prefix + ":" + hash_hex(bytes_of(c.text))) << c.text;
    }
  }
  // Same byte length, different text: the short form is equal, the fingerprint is not.
  EXPECT_NE(text_fingerprint("abc"), text_fingerprint("xyz"));
  EXPECT_NE(text_fingerprint("abc"), text_fingerprint("abcd"));
  EXPECT_EQ(text_fingerprint("abc"), text_fingerprint(std::string("abc")));
}

TEST(PermissionErrors, AreCaseSensitiveSubstringsOfTheFivePatterns) {
  struct Case {
    std::string text;
    bool access;
  } cases[] = {
      {"Clipboard: permission denied", true},
      {"app runs from a removable volume", true},
      {"process is sandboxed", true},
      {"access denied (0x5)", true},
      {"operation not allowed here", true},
      {"Permission Denied", false},
      {"ACCESS DENIED", false},
      {"The clipboard is held open by another program", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_permission_error(c.text), c.access) << c.text;
  // The clipboard service's own failures are all ordinary ones.
  namespace e = clipboard_errors;
  for (auto text : {e::kNoText, e::kNoImage, e::kUnavailable, e::kMainThreadRead, e::kBadImage, e::kBadPng,
                    e::kWriteFailed})
    EXPECT_FALSE(is_permission_error(text)) << text;
}

TEST(PollingInterval, IsClampedTo100Through50000) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t sent, stored;
  } cases[] = {{0, 100},      {50, 100},       {100, 100},      {101, 101},    {1500, 1500},
               {5000, 5000},  {50000, 50000},  {50001, 50000},  {60000, 50000}, {kMax, 50000}};
  ClipboardPoller poller;
  EXPECT_EQ(poller.interval_ms->get(), DEFAULT_POLLING_INTERVAL_MS);
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_polling_interval(c.sent), c.stored) << c.sent;
    EXPECT_TRUE(set_polling_interval(poller, c.sent).ok());
    EXPECT_EQ(poller.interval_ms->get(), c.stored) << c.sent;
  }
}

}  // namespace
}  // namespace qb
