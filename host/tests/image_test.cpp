#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "clipboard/clipboard.h"
#include "commands/clipboard_commands.h"
#include "commands.h"
#include "testing/fake_backend.h"
#include "clipboard/image.h"
#include "commands/image_conversion.h"
#include "commands/resources.h"
#include "app_builder.h"

namespace qb {
namespace {

// --- PNG files built by hand, so that a header can claim what the data does not hold.

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

std::string chunk(const char* type, const std::string& data) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  return out;
}

std::string ihdr(std::uint32_t width, std::uint32_t height) {
  std::string data;
  put_u32(data, width);
  put_u32(data, height);
  data += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  return chunk("IHDR", data);
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A header and a few bytes of compressed zeros: tiny, however large the image it claims.
std::string header_only_png(std::uint32_t width, std::uint32_t height) {
  std::string zeros(64, '\0');
  std::string packed(compressBound(zeros.size()), '\0');
  uLongf size = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  packed.resize(size);
  return kSignature + ihdr(width, height) + chunk("IDAT", packed) + chunk("IEND", "");
}

RgbaImage image_of(int width, int height, std::vector<std::uint8_t> rgba) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.rgba = std::move(rgba);
  return image;
}

// Pixels of every kind of alpha, with colours under alpha 0 that a premultiplying encoder would lose.
RgbaImage translucent_image() {
  return image_of(3, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,  //
                         10, 20, 30, 40, 200, 100, 50, 1, 1, 2, 3, 254});
}

// A deterministic picture with gradients and noise.
RgbaImage noisy_image(int width, int height, bool opaque) {
  RgbaImage image = image_of(width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4));
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t pixel = i / 4, x = pixel % width, y = pixel / width;
    image.rgba[i] = static_cast<std::uint8_t>(x * 255 / width + (seed >> 29));
    image.rgba[i + 1] = static_cast<std::uint8_t>(y * 255 / height);
    image.rgba[i + 2] = static_cast<std::uint8_t>(seed >> 24);
    image.rgba[i + 3] = opaque ? 255 : static_cast<std::uint8_t>(seed >> 16);
  }
  return image;
}

std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(value(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

constexpr std::string_view kPrefix = "data:image/png;base64,";

// The pixels of a PNG data URL, through the platform's own decoder (not ours).
RgbaImage pixels_of_data_url(const std::string& url) {
  EXPECT_EQ(url.rfind(kPrefix, 0), 0u);
  std::string png = base64_decode(std::string_view(url).substr(kPrefix.size()));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded;
  EXPECT_TRUE(loaded);
  RgbaImage image;
  if (!loaded) {
    g_object_unref(loader);
    return image;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* p = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 4; ++c)
        image.rgba.push_back(c < channels ? p[y * stride + x * channels + c] : 255);
  g_object_unref(loader);
  return image;
}

// --- Decoding

TEST(DecodePng, RefusesWhatItCannotHoldOrRead) {
  const std::string good = encode_png(translucent_image());
  struct Case {
    const char* what;
    std::string file;
    const char* error_part;
  };
  std::string bad_pixels = good;
  bad_pixels[bad_pixels.size() - 20] ^= 0x40;  // inside the compressed pixels
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 13] ^= 0x40;  // the pixel chunk's checksum, just before the end chunk
  std::string bad_stream = kSignature + ihdr(3, 2) + chunk("IDAT", "this is no zlib stream") + chunk("IEND", "");
  const Case cases[] = {
      {"header-only 30000x30000", header_only_png(30000, 30000), "too large: 30000x30000"},
      {"header-only 65535x65535", header_only_png(65535, 65535), "too large: 65535x65535"},
      {"header-only 8001x8000", header_only_png(8001, 8000), "too large"},
      {"cut inside the pixels", good.substr(0, good.size() - 20), "truncated"},
      {"cut before the end chunk", good.substr(0, good.size() - 12), "truncated"},
      {"signature only", kSignature, "truncated"},
      {"a byte flipped in the pixels", bad_pixels, ""},
      {"a broken chunk checksum", bad_crc, "CRC"},
      {"pixels that are no zlib stream", bad_stream, ""},
      {"claims more rows than it has", header_only_png(3, 40), ""},
      {"not a PNG", "GIF89a\x01\x00\x01\x00", "not a PNG"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_png(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size());
    ASSERT_FALSE(decoded.ok()) << c.what;
    EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << c.what << ": " << decoded.error();
  }
}

TEST(DecodePng, TheBudgetIsEightThousandSquaredPixelsInAnyShape) {
  struct Case {
    std::uint64_t width, height;
    bool fits;
  };
  const Case cases[] = {
      {8000, 8000, true},          {8001, 8000, false},       {8000, 8001, false},
      {16000, 4000, true},         {64000000, 1, true},       {1, 64000000, true},
      {64000001, 1, false},        {0xFFFFFFFF, 0xFFFFFFFF, false},
      {1ULL << 32, 1ULL << 32, false},  // a product past 64 bits
      {0, 0, false},               {0, 8000, false},  // an empty image is no image
  };
  for (const Case& c : cases) EXPECT_EQ(fits_image_budget(c.width, c.height), c.fits) << c.width << "x" << c.height;

  // At the limit the decoder passes the check and goes on to the pixels (this file holds almost none);
  // one pixel more is refused before them (RefusesWhatItCannotHoldOrRead).
  const std::string at_limit = header_only_png(8000, 8000);
  auto decoded = decode_png(reinterpret_cast<const std::uint8_t*>(at_limit.data()), at_limit.size());
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().find("too large"), std::string::npos) << decoded.error();
}

TEST(DecodePng, KeepsTheFileOnlyWhenAsked) {
  const std::string small = encode_png(translucent_image());
  auto plain = decode_png(reinterpret_cast<const std::uint8_t*>(small.data()), small.size());
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->rgba, translucent_image().rgba);
  EXPECT_EQ(plain->png, nullptr);
  auto kept = decode_png(reinterpret_cast<const std::uint8_t*>(small.data()), small.size(), true);
  ASSERT_TRUE(kept.ok());
  ASSERT_NE(kept->png, nullptr);
  EXPECT_EQ(*kept->png, small);
}

TEST(DecodePng, ReadsOtherPixelFormatsAsRgba) {
  // 2x1 grey with alpha, 16 bits a channel: cut to 8 bits, grey spread to RGB.
  std::string header;
  put_u32(header, 2);
  put_u32(header, 1);
  header += std::string("\x10\x04\x00\x00\x00", 5);
  const std::string raw("\x00\x12\x34\xff\xff\xab\xcd\x80\x00", 9);
  std::string packed(compressBound(raw.size()), '\0');
  uLongf size = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  const std::string file = kSignature + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
  auto decoded = decode_png(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), true);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->rgba, (std::vector<std::uint8_t>{0x12, 0x12, 0x12, 0xff, 0xab, 0xab, 0xab, 0x80}));
  EXPECT_EQ(decoded->png, nullptr) << "16-bit files do not hold the 8-bit pixels exactly";
}

// --- Encoding

// Five bands of rows, each of a kind that one of the five row filters suits best: noise, ramps across,
// a row repeated, each value the mean of its left and upper neighbours, and crossed stripes. With
// `opaque` false the alpha takes part too.
RgbaImage filter_bands(bool opaque) {
  const int width = 64, band = 8;
  RgbaImage image = image_of(width, band * 5, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * band * 5 * 4));
  std::uint32_t seed = 11;
  auto random = [&] { return (seed = seed * 1103515245u + 12345u) >> 24; };
  std::vector<std::uint8_t> repeated(static_cast<std::size_t>(width) * 4);
  for (auto& v : repeated) v = static_cast<std::uint8_t>(random());
  auto at = [&](int x, int y, int c) -> std::uint8_t& { return image.rgba[(static_cast<std::size_t>(y) * width + x) * 4 + c]; };
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        int v = 0;
        switch (y / band) {
          case 0: v = static_cast<int>(random()); break;
          case 1: v = x * (3 + c) + (y % band) * 97; break;
          case 2: v = repeated[static_cast<std::size_t>(x) * 4 + c]; break;
          case 3: v = (((x ? at(x - 1, y, c) : 0) + at(x, y - 1, c)) >> 1) + (random() & 1) + (x % 7 ? 0 : 40); break;
          default: v = (x * 5) ^ (y * 3); break;
        }
        at(x, y, c) = c == 3 && opaque ? 255 : static_cast<std::uint8_t>(v);
      }
  return image;
}

// The filter byte of each row of a PNG file this encoder wrote (one IDAT stream, no interlace).
std::vector<int> row_filters(const std::string& png, const RgbaImage& image, int bytes_per_pixel) {
  std::string packed;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(png[at + i]);
    if (png.compare(at + 4, 4, "IDAT") == 0) packed += png.substr(at + 8, length);
    at += 12 + length;
  }
  const std::size_t stride = static_cast<std::size_t>(image.width) * bytes_per_pixel + 1;
  std::vector<std::uint8_t> raw(stride * image.height);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), packed.size()), Z_OK);
  std::vector<int> filters;
  for (int y = 0; y < image.height; ++y) filters.push_back(raw[y * stride]);
  return filters;
}

TEST(EncodePng, EveryRowFilterItPicksDecodesToThePixels) {
  for (bool opaque : {true, false}) {
    const RgbaImage image = filter_bands(opaque);
    const std::string png = encode_png(image);
    const std::vector<int> filters = row_filters(png, image, opaque ? 3 : 4);
    if (opaque) {
      // All five are picked somewhere: a fault in any of them shows in the pixels below.
      for (int filter = 0; filter < 5; ++filter)
        EXPECT_NE(std::find(filters.begin(), filters.end(), filter), filters.end()) << "filter " << filter;
    }
    RgbaImage back = pixels_of_data_url(png_data_url(png));
    EXPECT_EQ(back.rgba, image.rgba) << (opaque ? "opaque" : "translucent");
  }
}

// --- The conversion

TEST(ThumbnailWidth, RoundsTheScaledWidthHalvesUp) {
  struct Case {
    std::int64_t width, height, expected;
  };
  const Case cases[] = {{100, 50, 300}, {3, 2, 225}, {1000, 3000, 50}, {1, 300, 1}, {1, 301, 0}, {8000, 1, 1200000},
                        {3840, 2160, 267}, {8000, 8000, 150}};
  for (const Case& c : cases)
    EXPECT_EQ(thumbnail_width(c.width, c.height, 150), c.expected) << c.width << "x" << c.height;
}

TEST(ProcessImage, ThumbnailsAreExactly150High) {
  struct Case {
    int width, height;
    std::optional<int> thumbnail_width;  // none: the conversion fails
  };
  const Case cases[] = {{100, 50, 300}, {3, 2, 225}, {1000, 3000, 50}, {1, 300, 1},
                        {1, 301, std::nullopt},       // a width of 0.498 rounds to no pixel at all
                        {8000, 1, std::nullopt},      // 1,200,000 px: wider than any surface
                        {219, 1, std::nullopt},       // 32,850 px
                        {218, 1, 32700}};
  for (const Case& c : cases) {
    auto processed = process_image(noisy_image(c.width, c.height, false), 150);
    if (!c.thumbnail_width) {
      ASSERT_FALSE(processed.ok()) << c.width << "x" << c.height;
      EXPECT_EQ(processed.error(), conversion_errors::kThumbnailFailed);
      continue;
    }
    ASSERT_TRUE(processed.ok()) << c.width << "x" << c.height << ": " << processed.error();
    RgbaImage thumbnail = pixels_of_data_url(processed->thumbnail_data_url);
    EXPECT_EQ(thumbnail.width, *c.thumbnail_width) << c.width << "x" << c.height;
    EXPECT_EQ(thumbnail.height, 150);
    EXPECT_EQ(processed->width, c.width);
    EXPECT_EQ(processed->height, c.height);
  }
  auto other_height = process_image(noisy_image(100, 50, true), 40);
  ASSERT_TRUE(other_height.ok());
  RgbaImage thumbnail = pixels_of_data_url(other_height->thumbnail_data_url);
  EXPECT_EQ(thumbnail.width, 80);
  EXPECT_EQ(thumbnail.height, 40);
}

TEST(ProcessImage, TheFullSizeImageHoldsTheStraightPixelsExactly) {
  for (const RgbaImage& image : {translucent_image(), noisy_image(37, 23, false), noisy_image(64, 9, true)}) {
    auto processed = process_image(image, 150);
    ASSERT_TRUE(processed.ok());
    RgbaImage back = pixels_of_data_url(processed->original_data_url);
    EXPECT_EQ(back.width, image.width);
    EXPECT_EQ(back.height, image.height);
    EXPECT_EQ(back.rgba, image.rgba) << image.width << "x" << image.height;
  }
}

TEST(ProcessImage, TheSamePixelsGiveTheSameBytes) {
  const RgbaImage image = noisy_image(640, 360, false);
  auto first = process_image(image, 150);
  RgbaImage copy = image_of(image.width, image.height, image.rgba);
  auto second = process_image(copy, 150);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->thumbnail_data_url, second->thumbnail_data_url);
  EXPECT_EQ(first->original_data_url, second->original_data_url);
  copy.rgba[4 * 1000] ^= 1;
  auto changed = process_image(copy, 150);
  EXPECT_NE(changed->original_data_url, first->original_data_url);
}

TEST(ProcessImage, RefusesPixelsThatDoNotMatchTheSize) {
  const RgbaImage cases[] = {image_of(3, 2, std::vector<std::uint8_t>(23)), image_of(3, 2, {}),
                             image_of(0, 0, {}), image_of(2, 2, std::vector<std::uint8_t>(17))};
  for (const RgbaImage& image : cases) {
    auto processed = process_image(image, 150);
    ASSERT_FALSE(processed.ok());
    EXPECT_EQ(processed.error(), conversion_errors::kInvalidRgba);
  }
}

TEST(ProcessImage, UsesTheFileThePixelsCameWith) {
  RgbaImage image = translucent_image();
  image.png = std::make_shared<const std::string>("the very file given");
  auto processed = process_image(image, 150);
  ASSERT_TRUE(processed.ok());
  EXPECT_EQ(processed->original_data_url, png_data_url("the very file given"));
}

TEST(ScaleImage, AveragesWhenShrinkingAndInterpolatesWhenEnlarging) {
  // Alpha weights the colour: a transparent red lends nothing to the opaque blue beside it.
  RgbaImage two = image_of(2, 1, {255, 0, 0, 0, 0, 0, 255, 255});
  EXPECT_EQ(scale_image(two, 1, 1).rgba, (std::vector<std::uint8_t>{0, 0, 255, 128}));
  // Four opaque greys into one: their mean.
  RgbaImage four = image_of(2, 2, {0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255, 40, 40, 40, 255});
  EXPECT_EQ(scale_image(four, 1, 1).rgba, (std::vector<std::uint8_t>{85, 85, 85, 255}));
  // Three columns into two: the middle one is shared half and half.
  RgbaImage three = image_of(3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255});
  EXPECT_EQ(scale_image(three, 2, 1).rgba, (std::vector<std::uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));
  // 2 -> 4 across: the outer pixels stay, the inner ones lie a quarter of the way between.
  RgbaImage pair = image_of(2, 1, {0, 0, 0, 255, 200, 200, 200, 255});
  EXPECT_EQ(scale_image(pair, 4, 1).rgba,
            (std::vector<std::uint8_t>{0, 0, 0, 255, 50, 50, 50, 255, 150, 150, 150, 255, 200, 200, 200, 255}));
  // The same size is the same picture.
  const RgbaImage picture = noisy_image(13, 7, false);
  RgbaImage same = scale_image(picture, 13, 7);
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
    ASSERT_EQ(same.rgba[i + 3], picture.rgba[i + 3]);
    if (picture.rgba[i + 3]) {
      ASSERT_EQ(same.rgba[i], picture.rgba[i]) << i;
    }
  }
}

TEST(PngDataUrl, IsStandardBase64WithPadding) {
  EXPECT_EQ(png_data_url(""), "data:image/png;base64,");
  EXPECT_EQ(png_data_url("f"), "data:image/png;base64,Zg==");
  EXPECT_EQ(png_data_url("fo"), "data:image/png;base64,Zm8=");
  EXPECT_EQ(png_data_url("foo"), "data:image/png;base64,Zm9v");
  EXPECT_EQ(png_data_url("\xfb\xff"), "data:image/png;base64,+/8=");
}

// --- The host command, through the bridge as the page calls it

struct ConversionCommand : ::testing::Test {
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  std::shared_ptr<App> app;
  std::shared_ptr<ResourceTable> resources;

  void SetUp() override {
    auto dir = std::filesystem::temp_directory_path() / ("quillbox-image-" + std::to_string(::getpid()));
    AppBuilder builder;
    builder.plugin("clipboard-manager", attach_clipboard_plugin).commands(host_commands());
    app = builder.build(testing::test_context(), backend, {dir / "data", dir / "config", dir / "logs", dir / "run"});
    resources = ResourceTable::of(*app);
  }

  Answer run(const std::string& command, Json args, bool raw = false, std::string body = {}) {
    Invocation call;
    call.command = command;
    call.args = std::move(args);
    call.raw = raw;
    call.body = std::move(body);
    call.origin = kOwnOrigin;
    std::optional<Answer> answer;
    app->bridge().dispatch(call, [&](Answer a) {
      EXPECT_FALSE(answer.has_value()) << "replied twice";
      answer = std::move(a);
    });
    for (int i = 0; !answer && i < 10000; ++i)
      if (backend->fake_loop().run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(answer.has_value()) << command << " never answered";
    return answer.value_or(Answer::fail("no answer"));
  }
};

TEST_F(ConversionCommand, AnswersTheProcessedImageAndLeavesTheResourceOpen) {
  auto rid = resources->add(std::make_shared<const RgbaImage>(noisy_image(100, 50, false)));
  Answer answer = run("process_clipboard_image", {{"rid", rid}, {"maxThumbnailHeight", 150}});
  ASSERT_EQ(answer.kind, Answer::Kind::Json) << answer.error;
  const Json& v = answer.value;
  EXPECT_EQ(v["dimensions"], (Json{{"width", 100}, {"height", 50}}));
  EXPECT_EQ(v["thumbnailSize"], v["thumbnailDataUrl"].get<std::string>().size());
  EXPECT_EQ(v["originalSize"], v["originalDataUrl"].get<std::string>().size());
  EXPECT_EQ(pixels_of_data_url(v["thumbnailDataUrl"]).width, 300);
  EXPECT_EQ(pixels_of_data_url(v["originalDataUrl"]).rgba, noisy_image(100, 50, false).rgba);
  EXPECT_TRUE(resources->get<const RgbaImage>(rid).ok()) << "the page closes the resource, not the command";

  // Without a height the thumbnail is 150 px high.
  Answer defaulted = run("process_clipboard_image", {{"rid", rid}});
  ASSERT_EQ(defaulted.kind, Answer::Kind::Json) << defaulted.error;
  EXPECT_EQ(defaulted.value["thumbnailDataUrl"], v["thumbnailDataUrl"]);
}

TEST_F(ConversionCommand, FailuresAreTheTextsThePageExpects) {
  auto mismatched = resources->add(std::make_shared<const RgbaImage>(image_of(3, 2, std::vector<std::uint8_t>(5))));
  auto sliver = resources->add(std::make_shared<const RgbaImage>(noisy_image(1, 301, true)));
  auto not_an_image = resources->add(std::make_shared<const std::string>("a store handle"));
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"rid", 999}}, "resource id 999 is invalid"},
      {{{"rid", not_an_image}}, ResourceTable::invalid_rid_text(not_an_image)},
      {{{"rid", mismatched}}, std::string(conversion_errors::kInvalidRgba)},
      {{{"rid", sliver}}, std::string(conversion_errors::kThumbnailFailed)},
      {{{"rid", sliver}, {"maxThumbnailHeight", 0}}, std::string(conversion_errors::kThumbnailFailed)},
      {Json::object(), "invalid args `rid` for command `process_clipboard_image`: command process_clipboard_image "
                       "missing required key rid"},
      {{{"rid", sliver}, {"maxThumbnailHeight", "150"}},
       "invalid args `maxThumbnailHeight` for command `process_clipboard_image`: invalid type: string \"150\", "
       "expected u64"},
  };
  for (const Case& c : cases) {
    Answer answer = run("process_clipboard_image", c.args);
    ASSERT_EQ(answer.kind, Answer::Kind::Error) << c.args.dump();
    EXPECT_EQ(answer.error, c.error);
  }
}

TEST_F(ConversionCommand, AnImageThePageWroteKeepsItsOwnFile) {
  // An encoder other than ours: the bytes that come back are the bytes given, not a new encode.
  RgbaImage image = translucent_image();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 3, 2, 12, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "compression", "9", nullptr));
  g_object_unref(pixbuf);
  const std::string file(buffer, size);
  g_free(buffer);
  ASSERT_NE(file, encode_png(image));

  ASSERT_EQ(run("plugin:clipboard-manager|write_image", Json::object(), true, file).kind, Answer::Kind::Json);
  Answer rid = run("plugin:clipboard-manager|read_image", Json::object());
  ASSERT_EQ(rid.kind, Answer::Kind::Json) << rid.error;
  Answer answer = run("process_clipboard_image", {{"rid", rid.value}});
  ASSERT_EQ(answer.kind, Answer::Kind::Json) << answer.error;
  EXPECT_EQ(answer.value["originalDataUrl"], png_data_url(file));
  EXPECT_EQ(pixels_of_data_url(answer.value["thumbnailDataUrl"]).width, 225);
}

TEST_F(ConversionCommand, WriteImageRefusesBombsAndBrokenFiles) {
  const std::string good = encode_png(translucent_image());
  for (const std::string& file : {header_only_png(30000, 30000), header_only_png(65535, 65535),
                                  good.substr(0, good.size() - 12)}) {
    Answer answer = run("plugin:clipboard-manager|write_image", Json::object(), true, file);
    ASSERT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.error.rfind(std::string(clipboard_errors::kBadPng) + ": ", 0), 0u) << answer.error;
  }
}

}  // namespace
}  // namespace qb
