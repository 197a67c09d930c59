#pragma once
// The conversion of a clipboard image into what a history entry keeps: the full-size PNG and a
// thumbnail of a fixed height, each as a base64 data URL. It runs in the host, so the pixels never
// cross into the page. The same pixels give the same bytes on every machine: integer arithmetic only,
// one thread, a fixed PNG encoder.

#include <cstdint>
#include <string>

#include "bridge/bridge.h"
#include "clipboard/image.h"
#include "ground/result.h"

namespace qb {

class App;

inline constexpr int DEFAULT_THUMBNAIL_MAX_HEIGHT = 150;
// The widest (and highest) surface a thumbnail may have.
inline constexpr std::int64_t kMaxThumbnailSide = 32767;

namespace conversion_errors {
inline constexpr std::string_view kInvalidRgba = "Invalid or mismatched RGBA data.";
inline constexpr std::string_view kThumbnailFailed = "Failed to generate thumbnail blob";
}  // namespace conversion_errors

struct ProcessedImage {
  std::string thumbnail_data_url;
  std::string original_data_url;
  int width = 0, height = 0;
};

// The pixel bytes exist, are not empty and number exactly width x height x 4.
bool validate_rgba_data(const RgbaImage& image);

// round(width * (max_height / height)) in double precision, halves up; 0 for a sliver that has none.
std::int64_t thumbnail_width(std::int64_t width, std::int64_t height, std::int64_t max_height);

// Resamples to width x height: an area average when shrinking an axis, linear interpolation when
// enlarging it; colours are weighted by their alpha, so transparent pixels lend no colour.
RgbaImage scale_image(const RgbaImage& source, int width, int height);

// "data:image/png;base64," and the file in standard base64 with padding.
std::string png_data_url(std::string_view png);

// Both images of an entry. The full-size PNG is the one the pixels came with when they hold one (this
// program's own write), else it is encoded. Fails with kInvalidRgba or kThumbnailFailed.
Result<ProcessedImage> process_image(const RgbaImage& image, std::int64_t max_thumbnail_height);

// The host command `process_clipboard_image` {rid, maxThumbnailHeight?}: converts the image resource
// on a thread of its own and answers the processed image; the resource stays open.
void process_clipboard_image(App& app, const Invocation& call, Reply reply);

}  // namespace qb
