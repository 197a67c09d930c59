#include "commands/image_conversion.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "commands/resources.h"

namespace qb {
namespace {

// One source pixel's share in one output pixel.
struct Tap {
  std::uint32_t index;
  std::uint64_t weight;
};

// For each output position along an axis of `from` pixels resampled to `to`: its taps and the sum of
// their weights. Shrinking: the exact overlap of the output pixel's span with each source pixel, in
// units where a source pixel is `to` long and an output pixel `from` long. Enlarging: two taps at the
// output pixel's centre, in units of 1/(2 to) source pixel.
struct AxisTaps {
  std::vector<std::vector<Tap>> taps;
  std::uint64_t total = 0;
};

AxisTaps axis_taps(std::uint64_t from, std::uint64_t to) {
  AxisTaps axis;
  axis.taps.resize(to);
  if (to < from) {
    axis.total = from;
    for (std::uint64_t j = 0; j < to; ++j) {
      const std::uint64_t begin = j * from, end = (j + 1) * from;
      for (std::uint64_t i = begin / to; i * to < end && i < from; ++i) {
        const std::uint64_t overlap = std::min((i + 1) * to, end) - std::max(i * to, begin);
        if (overlap) axis.taps[j].push_back({static_cast<std::uint32_t>(i), overlap});
      }
    }
  } else {
    axis.total = 2 * to;
    for (std::uint64_t j = 0; j < to; ++j) {
      // Centre of output pixel j, less half a source pixel, times 2 * to.
      const std::int64_t t = static_cast<std::int64_t>((2 * j + 1) * from) - static_cast<std::int64_t>(to);
      if (t <= 0) {
        axis.taps[j].push_back({0, axis.total});
        continue;
      }
      const std::uint64_t i0 = static_cast<std::uint64_t>(t) / (2 * to);
      const std::uint64_t frac = static_cast<std::uint64_t>(t) % (2 * to);
      const std::uint64_t i1 = std::min(i0 + 1, from - 1);
      axis.taps[j].push_back({static_cast<std::uint32_t>(i0), 2 * to - frac});
      if (frac) axis.taps[j].push_back({static_cast<std::uint32_t>(i1), frac});
    }
  }
  return axis;
}

std::uint64_t divide_rounded(std::uint64_t num, std::uint64_t den) { return (num + den / 2) / den; }

// One source row resampled across: per output pixel, alpha x 256 and alpha-weighted colour x 256, each
// normalised by the axis total (so the vertical pass cannot overflow).
void scale_row(const std::uint8_t* row, const AxisTaps& axis, std::vector<std::uint64_t>& out) {
  for (std::size_t x = 0; x < axis.taps.size(); ++x) {
    std::uint64_t a = 0, r = 0, g = 0, b = 0;
    for (const Tap& tap : axis.taps[x]) {
      const std::uint8_t* p = row + static_cast<std::size_t>(tap.index) * 4;
      const std::uint64_t wa = tap.weight * p[3];
      a += wa;
      r += wa * p[0];
      g += wa * p[1];
      b += wa * p[2];
    }
    std::uint64_t* q = &out[x * 4];
    q[0] = divide_rounded(r * 256, axis.total);
    q[1] = divide_rounded(g * 256, axis.total);
    q[2] = divide_rounded(b * 256, axis.total);
    q[3] = divide_rounded(a * 256, axis.total);
  }
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// Conversions run one at a time: two 8000x8000 images at once would need twice the memory.
std::mutex conversion_mutex;

}  // namespace

bool validate_rgba_data(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.rgba.empty()) return false;
  return image.rgba.size() == static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) * 4;
}

std::int64_t thumbnail_width(std::int64_t width, std::int64_t height, std::int64_t max_height) {
  const double scale = static_cast<double>(max_height) / static_cast<double>(height);
  const double exact = static_cast<double>(width) * scale;
  double rounded = std::floor(exact);
  if (exact - rounded >= 0.5) rounded += 1;  // halves up, without the error of floor(x + 0.5)
  return static_cast<std::int64_t>(rounded);
}

RgbaImage scale_image(const RgbaImage& source, int width, int height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  const AxisTaps across = axis_taps(source.width, width);
  const AxisTaps down = axis_taps(source.height, height);
  const std::size_t source_row_bytes = static_cast<std::size_t>(source.width) * 4;

  // The last two source rows resampled across: neighbouring output rows share their boundary rows.
  std::vector<std::uint64_t> cache[2] = {std::vector<std::uint64_t>(static_cast<std::size_t>(width) * 4),
                                         std::vector<std::uint64_t>(static_cast<std::size_t>(width) * 4)};
  std::int64_t cached[2] = {-1, -1};
  int next_slot = 0;
  auto scaled_row = [&](std::uint32_t index) -> const std::vector<std::uint64_t>& {
    for (int s = 0; s < 2; ++s)
      if (cached[s] == index) return cache[s];
    const int s = next_slot;
    next_slot ^= 1;
    scale_row(source.rgba.data() + index * source_row_bytes, across, cache[s]);
    cached[s] = index;
    return cache[s];
  };

  std::vector<std::uint64_t> sum(static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0);
    for (const Tap& tap : down.taps[y]) {
      const auto& row = scaled_row(tap.index);
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += tap.weight * row[i];
    }
    std::uint8_t* to = out.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const std::uint64_t* s = &sum[static_cast<std::size_t>(x) * 4];
      const std::uint64_t alpha_sum = s[3];
      to[x * 4 + 3] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, divide_rounded(alpha_sum, down.total * 256)));
      for (int c = 0; c < 3; ++c)
        to[x * 4 + c] = alpha_sum ? static_cast<std::uint8_t>(std::min<std::uint64_t>(255, divide_rounded(s[c], alpha_sum))) : 0;
    }
  }
  return out;
}

std::string png_data_url(std::string_view png) {
  std::string out;
  out.reserve(kDataUrlPrefix.size() + (png.size() + 2) / 3 * 4);
  out.append(kDataUrlPrefix);
  const auto* p = reinterpret_cast<const std::uint8_t*>(png.data());
  std::size_t i = 0;
  for (; i + 3 <= png.size(); i += 3) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    const char quad[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
    out.append(quad, 4);
  }
  if (const std::size_t rest = png.size() - i) {
    const std::uint32_t v = (p[i] << 16) | (rest == 2 ? p[i + 1] << 8 : 0);
    out.push_back(kBase64[v >> 18]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<ProcessedImage> process_image(const RgbaImage& image, std::int64_t max_thumbnail_height) {
  if (!validate_rgba_data(image)) return make_error(std::string(conversion_errors::kInvalidRgba));
  // A surface of no pixels, or wider or higher than a surface may be, gives no thumbnail.
  const std::int64_t width = thumbnail_width(image.width, image.height, max_thumbnail_height);
  if (width < 1 || width > kMaxThumbnailSide || max_thumbnail_height < 1 || max_thumbnail_height > kMaxThumbnailSide ||
      !fits_image_budget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(max_thumbnail_height)))
    return make_error(std::string(conversion_errors::kThumbnailFailed));

  ProcessedImage processed;
  processed.width = image.width;
  processed.height = image.height;
  processed.original_data_url = png_data_url(image.png ? *image.png : encode_png(image));
  processed.thumbnail_data_url =
      png_data_url(encode_png(scale_image(image, static_cast<int>(width), static_cast<int>(max_thumbnail_height))));
  return processed;
}

namespace {

struct Conversion {
  std::shared_ptr<const RgbaImage> image;
  std::int64_t max_height = DEFAULT_THUMBNAIL_MAX_HEIGHT;
};

// The image resource and the thumbnail height a call names.
Result<Conversion> conversion_of(App& app, const Invocation& call) {
  QB_TRY(rid, arg_rid(call));
  Conversion conversion;
  if (call.args.is_object() && call.args.contains("maxThumbnailHeight")) {
    QB_TRY(given, arg_u64(call, "maxThumbnailHeight"));
    conversion.max_height = static_cast<std::int64_t>(std::min<std::uint64_t>(given, kMaxThumbnailSide + 1));
  }
  QB_TRY(image, ResourceTable::of(app)->get<const RgbaImage>(rid));
  conversion.image = std::move(image);
  return conversion;
}

}  // namespace

void process_clipboard_image(App& app, const Invocation& call, Reply reply) {
  auto conversion = conversion_of(app, call);
  if (!conversion.ok()) return reply(Answer::fail(conversion.error()));
  EventLoop* loop = &app.loop();
  // Encoding a large image takes long: never on the main thread. The thread holds the pixels, so a
  // close meanwhile does not pull them away.
  std::thread([image = conversion.value().image, max_height = conversion.value().max_height, loop, reply] {
    pthread_setname_np(pthread_self(), "image-convert");
    Result<ProcessedImage> processed = [&] {
      std::lock_guard lock(conversion_mutex);
      return process_image(*image, max_height);
    }();
    Answer answer = Answer::fail(processed.ok() ? std::string() : processed.error());
    if (processed.ok()) {
      // Moved, not copied: the full-size data URL of a large image runs to megabytes.
      ProcessedImage& p = processed.value();
      Json result = Json::object();
      result["thumbnailSize"] = p.thumbnail_data_url.size();
      result["originalSize"] = p.original_data_url.size();
      result["thumbnailDataUrl"] = std::move(p.thumbnail_data_url);
      result["originalDataUrl"] = std::move(p.original_data_url);
      result["dimensions"] = Json{{"width", p.width}, {"height", p.height}};
      answer = Answer::json(std::move(result));
    }
    auto shared = std::make_shared<Answer>(std::move(answer));
    loop->post([reply, shared] { reply(std::move(*shared)); });
  }).detach();
}

}  // namespace qb
