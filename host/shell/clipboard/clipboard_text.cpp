#include "clipboard/clipboard_text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

namespace qb {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct MimeText {
  bool is_text_plain = false;
  std::string charset;  // lower case, unquoted; empty when none is given
};

// "text/plain", "text/plain;charset=UTF-8", "text/plain; charset=\"iso-8859-1\"".
MimeText parse_text_plain(std::string_view type) {
  MimeText mime;
  const std::size_t semicolon = type.find(';');
  if (lower(trim(type.substr(0, semicolon))) != "text/plain") return mime;
  mime.is_text_plain = true;
  for (std::size_t at = semicolon; at != std::string_view::npos;) {
    const std::size_t next = type.find(';', at + 1);
    std::string_view parameter = trim(type.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && lower(trim(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim(parameter.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      mime.charset = lower(value);
    }
    at = next;
  }
  return mime;
}

bool is_utf8_charset(std::string_view charset) { return charset == "utf-8" || charset == "utf8"; }

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Where the target names a charset other than UTF-8; nullopt when the system cannot convert from it,
// or the bytes are not text of that charset (an invalid or cut sequence).
std::optional<std::string> convert_charset(std::string_view bytes, const std::string& charset) {
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t written = 0;
  bool converted = true;
  // The last turn, without input, ends a stateful charset's shift sequence.
  for (bool flushing = false;;) {
    char* to = out.data() + written;
    std::size_t room = out.size() - written;
    const std::size_t result = flushing ? iconv(converter, nullptr, nullptr, &to, &room)
                                        : iconv(converter, &in, &in_left, &to, &room);
    written = static_cast<std::size_t>(to - out.data());
    if (result != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;
    } else if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      converted = false;  // EILSEQ, or EINVAL for a sequence the bytes cut short
      break;
    }
  }
  iconv_close(converter);
  if (!converted) return std::nullopt;
  out.resize(written);
  return out;
}

DecodedText utf8_or_latin1(std::string_view bytes) {
  DecodedText as_utf8 = utf8_with_replacements(bytes);
  if (as_utf8.replaced == 0) return as_utf8;
  return {latin1_to_utf8(bytes), 0};
}

std::string_view up_to_nul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

DecodedText utf8_with_replacements(std::string_view bytes) {
  DecodedText out;
  out.utf8.reserve(bytes.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII are copied in one piece.
    std::size_t ascii = i;
    while (ascii < n && byte(ascii) < 0x80) ++ascii;
    out.utf8.append(bytes.substr(i, ascii - i));
    i = ascii;
    if (i == n) break;

    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;  // no surrogates
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;  // nothing above U+10FFFF

    std::size_t end = i + 1;  // past the bytes that still form a valid beginning
    if (length != 0 && end < n && byte(end) >= low && byte(end) <= high) {
      ++end;
      while (end < i + length && end < n && byte(end) >= 0x80 && byte(end) <= 0xBF) ++end;
    }
    if (length != 0 && end == i + length) {
      out.utf8.append(bytes.substr(i, length));
    } else {
      out.utf8.append(kReplacement);
      ++out.replaced;
    }
    i = end;
  }
  return out;
}

std::optional<std::string> pick_text_target(const std::vector<std::string>& offered) {
  // Best first: the types that say exactly what their bytes are, then those that leave it open.
  enum Rank { kUtf8, kPlainUtf8, kPlainCharset, kString, kText, kPlain, kNone };
  const auto rank = [](const std::string& target) {
    if (target == "UTF8_STRING") return kUtf8;
    if (target == "STRING") return kString;
    if (target == "TEXT") return kText;
    MimeText mime = parse_text_plain(target);
    if (!mime.is_text_plain) return kNone;
    if (mime.charset.empty()) return kPlain;
    return is_utf8_charset(mime.charset) ? kPlainUtf8 : kPlainCharset;
  };
  const std::string* best = nullptr;
  Rank best_rank = kNone;
  for (const std::string& target : offered) {
    Rank r = rank(target);
    if (r < best_rank) best_rank = r, best = &target;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<DecodedText> decode_clipboard_text(std::string_view type, std::string_view whole) {
  // A charset such as UTF-16 has NUL bytes inside its characters: there the NUL is sought after
  // the conversion.
  const std::string_view bytes = up_to_nul(whole);
  if (type == "UTF8_STRING") return utf8_with_replacements(bytes);
  if (type == "STRING") return DecodedText{latin1_to_utf8(bytes), 0};
  // Owners that answer TEXT with TEXT itself leave the encoding open.
  if (type == "TEXT") return utf8_or_latin1(bytes);
  MimeText mime = parse_text_plain(type);
  if (!mime.is_text_plain) return std::nullopt;
  if (mime.charset.empty()) return utf8_or_latin1(bytes);
  if (is_utf8_charset(mime.charset)) return utf8_with_replacements(bytes);
  if (mime.charset == "iso-8859-1" || mime.charset == "latin1") return DecodedText{latin1_to_utf8(bytes), 0};
  if (auto converted = convert_charset(whole, mime.charset)) {
    converted->resize(up_to_nul(*converted).size());
    return DecodedText{std::move(*converted), 0};
  }
  return utf8_or_latin1(bytes);
}

}  // namespace qb
