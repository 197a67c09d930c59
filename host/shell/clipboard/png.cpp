#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "clipboard/image.h"

namespace qb {

bool fits_image_budget(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return false;
  // No overflow: each side is checked against the budget before they are multiplied.
  if (width > kMaxImageBytes / 4 || height > kMaxImageBytes / 4) return false;
  return width * height <= kMaxImageBytes / 4;
}

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
  return fmt::format("the image is too large: {}x{} pixels need more than {} bytes", width, height, kMaxImageBytes);
}

namespace {

// libpng reports failures by longjmp: the functions that call it hold nothing with a destructor.
struct ReadContext {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t offset;
  char message[200];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message ? message : "invalid PNG data");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  if (context->size - context->offset < length) png_error(png, "the PNG data is truncated");
  std::memcpy(out, context->bytes + context->offset, length);
  context->offset += length;
}

struct Header {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0;
  int passes = 1;
};

// Reads everything up to the pixels and sets the conversion to 8-bit RGBA. False: context->message.
bool read_header(png_structp png, png_infop info, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, nullptr, read_bytes);
  png_read_info(png, info);
  int color_type = 0;
  png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth, &color_type, nullptr, nullptr,
               nullptr);
  if (!fits_image_budget(header->width, header->height)) return true;  // refused by the caller, nothing read
  if (header->bit_depth == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && header->bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  header->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(header->width) * 4)
    png_error(png, "unsupported PNG pixel format");
  return true;
}

// Decodes the rows into `pixels` and reads on to the end chunk. False: context->message.
bool read_rows(png_structp png, png_infop info, const Header* header, std::uint8_t* pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  const std::size_t row_bytes = static_cast<std::size_t>(header->width) * 4;
  for (int pass = 0; pass < header->passes; ++pass)
    for (png_uint_32 y = 0; y < header->height; ++y) png_read_row(png, pixels + y * row_bytes, nullptr);
  png_read_end(png, info);
  return true;
}

// --- Encoding

void put_u32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), size);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(size + 4));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

inline std::uint32_t magnitude(std::uint8_t v) { return v < 128 ? v : 256 - v; }

constexpr std::size_t kSumBlock = 1 << 16;

inline std::int16_t absolute(std::int16_t v) { return v < 0 ? static_cast<std::int16_t>(-v) : v; }

// One filtered row into `out`: the filter byte, then the row. The filter is the one whose output has
// the least sum of absolute values (as signed bytes), the usual heuristic; ties go to the lower number.
// `above` is a row of zeros for the first row. Plain loops the compiler can vectorise: this is most
// of the encoder's time. Paeth's predictor is written without branches in 16-bit lanes (its sums of
// bytes fit), which the compiler vectorises eight at a time; written with ints and branches it was
// left scalar and the filters took three times as long.
__attribute__((optimize("tree-vectorize"))) void filter_row(const std::uint8_t* __restrict row,
                                                            const std::uint8_t* __restrict above, std::size_t n,
                                                            std::size_t bpp, std::vector<std::uint8_t> (&trial)[5],
                                                            std::uint8_t* out) {
  std::uint8_t* __restrict sub = trial[1].data();
  std::uint8_t* __restrict up = trial[2].data();
  std::uint8_t* __restrict avg = trial[3].data();
  std::uint8_t* __restrict pth = trial[4].data();
  for (std::size_t i = 0; i < bpp && i < n; ++i) {
    sub[i] = row[i];
    up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    avg[i] = static_cast<std::uint8_t>(row[i] - (above[i] >> 1));
    pth[i] = static_cast<std::uint8_t>(row[i] - above[i]);
  }
  for (std::size_t i = bpp; i < n; ++i) {
    const std::int16_t a = row[i - bpp], b = above[i], c = above[i - bpp];
    // Paeth: of a, b and c the one nearest a + b - c, in that order on ties.
    const std::int16_t from_a = static_cast<std::int16_t>(a - c), from_b = static_cast<std::int16_t>(b - c);
    const std::int16_t pa = absolute(from_b), pb = absolute(from_a);
    const std::int16_t pc = absolute(static_cast<std::int16_t>(from_a + from_b));
    const std::int16_t b_or_c = pb <= pc ? b : c;
    const std::int16_t predicted = pa <= pb && pa <= pc ? a : b_or_c;
    sub[i] = static_cast<std::uint8_t>(row[i] - a);
    up[i] = static_cast<std::uint8_t>(row[i] - b);
    avg[i] = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
    pth[i] = static_cast<std::uint8_t>(row[i] - predicted);
  }
  // Summed in 32-bit lanes a block at a time (no block's sum can overflow them), then in 64 bits.
  std::uint64_t sums[5] = {0, 0, 0, 0, 0};
  for (std::size_t start = 0; start < n; start += kSumBlock) {
    const std::size_t end = std::min(n, start + kSumBlock);
    std::uint32_t part[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = start; i < end; ++i) {
      part[0] += magnitude(row[i]);
      part[1] += magnitude(sub[i]);
      part[2] += magnitude(up[i]);
      part[3] += magnitude(avg[i]);
      part[4] += magnitude(pth[i]);
    }
    for (int f = 0; f < 5; ++f) sums[f] += part[f];
  }
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (sums[f] < sums[best]) best = f;
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, best == 0 ? row : trial[best].data(), n);
}

}  // namespace

Result<RgbaImage> decode_png(const std::uint8_t* bytes, std::size_t size, bool keep_file) {
  if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return make_error("not a PNG file");
  ReadContext context{bytes, size, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
  if (!png) return make_error("no PNG decoder");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return make_error("no PNG decoder");
  }
  auto fail = [&](std::string text) -> Result<RgbaImage> {
    png_destroy_read_struct(&png, &info, nullptr);
    return make_error(std::move(text));
  };

  Header header;
  if (!read_header(png, info, &header)) return fail(context.message);
  if (!fits_image_budget(header.width, header.height)) return fail(too_large_text(header.width, header.height));

  RgbaImage image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  image.rgba.resize(static_cast<std::size_t>(header.width) * header.height * 4);
  if (!read_rows(png, info, &header, image.rgba.data())) return fail(context.message);
  png_destroy_read_struct(&png, &info, nullptr);
  if (keep_file && header.bit_depth <= 8)
    image.png = std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes), size);
  return image;
}

std::string encode_png(const RgbaImage& image) {
  const auto& rgba = image.rgba;
  bool translucent = false;
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 255) {
      translucent = true;
      break;
    }
  const int bpp = translucent ? 4 : 3;
  const std::size_t width = static_cast<std::size_t>(image.width), row_bytes = width * bpp;

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(image.width) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(image.height) >> (24 - 8 * i));
  }
  ihdr[8] = 8;                      // bits per channel
  ihdr[9] = translucent ? 6 : 2;    // RGBA or RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);

  std::vector<std::uint8_t> rows[2] = {std::vector<std::uint8_t>(row_bytes), std::vector<std::uint8_t>(row_bytes)};
  std::vector<std::uint8_t> trial[5];
  for (auto& t : trial) t.resize(row_bytes);
  std::vector<std::uint8_t> filtered((row_bytes + 1) * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    std::vector<std::uint8_t>& row = rows[y & 1];
    const std::uint8_t* from = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    if (translucent) {
      std::memcpy(row.data(), from, row_bytes);
    } else {
      for (std::size_t x = 0; x < width; ++x) std::memcpy(&row[x * 3], from + x * 4, 3);
    }
    if (y == 0) std::fill(rows[1].begin(), rows[1].end(), 0);
    filter_row(row.data(), rows[(y + 1) & 1].data(), row_bytes, bpp, trial,
               filtered.data() + static_cast<std::size_t>(y) * (row_bytes + 1));
  }

  // The fastest level: the full-size image is large and encoded while the user waits for its entry.
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  std::vector<std::uint8_t> packed(libdeflate_zlib_compress_bound(compressor, filtered.size()));
  const std::size_t packed_size =
      libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), packed.data(), packed.size());
  libdeflate_free_compressor(compressor);
  std::vector<std::uint8_t>().swap(filtered);
  constexpr std::size_t kIdatBytes = 1 << 20;
  for (std::size_t at = 0; at < packed_size; at += kIdatBytes)
    put_chunk(out, "IDAT", packed.data() + at, std::min(kIdatBytes, packed_size - at));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace qb
