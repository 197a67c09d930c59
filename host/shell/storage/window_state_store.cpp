#include "storage/window_state_store.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "storage/atomic_file.h"

namespace qb {
namespace {

using Json = nlohmann::json;

std::string unreadable(const std::filesystem::path& file, const std::string& reason) {
  return fmt::format("cannot read the window state in {}: {}", file.string(), reason);
}

// The file's object of records; nullopt when there is no file yet. Read before every hide: a file past
// the limit cannot be a state this program wrote and is not read at all.
Result<std::optional<Json>> read_records(const std::filesystem::path& file) {
  std::error_code ec;
  bool there = std::filesystem::exists(file, ec);
  if (ec) return make_error(unreadable(file, ec.message()));
  if (!there) return std::optional<Json>();
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error(unreadable(file, "the file cannot be opened"));
  // One byte past the limit tells a file that is too large, whatever its size said when opened.
  std::string text(kMaxWindowStateBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return make_error(unreadable(file, "reading failed"));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxWindowStateBytes)
    return make_error(unreadable(file, fmt::format("the file is larger than {} bytes", kMaxWindowStateBytes)));
  Json records;
  try {
    records = Json::parse(text);
  } catch (const Json::parse_error& e) {
    return make_error(unreadable(file, e.what()));
  }
  if (!records.is_object()) return make_error(unreadable(file, "the file does not hold a JSON object"));
  return std::optional<Json>(std::move(records));
}

// One window's record as read back; a part the record lacks stays empty.
struct Record {
  std::optional<int> x, y, width, height;
  std::optional<bool> maximized, visible, decorated, fullscreen;
};

Result<Record> parse_record(const Json& entry) {
  if (!entry.is_object()) return make_error("the record is not a JSON object");
  Record record;
  auto number = [&](const char* key, std::optional<int>& into) -> Status {
    auto it = entry.find(key);
    if (it == entry.end()) return ok_status();
    if (!it->is_number_integer() || it->get<std::int64_t>() < INT32_MIN || it->get<std::int64_t>() > INT32_MAX)
      return make_error(fmt::format("`{}` is not a whole number", key));
    into = it->get<int>();
    return ok_status();
  };
  auto flag = [&](const char* key, std::optional<bool>& into) -> Status {
    auto it = entry.find(key);
    if (it == entry.end()) return ok_status();
    if (!it->is_boolean()) return make_error(fmt::format("`{}` is not a boolean", key));
    into = it->get<bool>();
    return ok_status();
  };
  for (Status s : {number("x", record.x), number("y", record.y), number("width", record.width),
                   number("height", record.height), flag("maximized", record.maximized),
                   flag("visible", record.visible), flag("decorated", record.decorated),
                   flag("fullscreen", record.fullscreen)})
    if (!s.ok()) return make_error(s.error());
  if ((record.width && *record.width <= 0) || (record.height && *record.height <= 0))
    return make_error("the size is not positive");
  return record;
}

long long overlap_area(const WindowGeometry& a, const WindowGeometry& b) {
  long long w = std::min<long long>(a.x + static_cast<long long>(a.width), b.x + static_cast<long long>(b.width)) -
                std::max<long long>(a.x, b.x);
  long long h = std::min<long long>(a.y + static_cast<long long>(a.height), b.y + static_cast<long long>(b.height)) -
                std::max<long long>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

long long distance_squared(const WindowGeometry& a, const WindowGeometry& b) {
  auto centre = [](const WindowGeometry& g) {
    return std::pair<long long, long long>(g.x + static_cast<long long>(g.width) / 2,
                                           g.y + static_cast<long long>(g.height) / 2);
  };
  auto [ax, ay] = centre(a);
  auto [bx, by] = centre(b);
  return (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
}

// The work area the window belongs on: the one it overlaps most, else the nearest.
const WindowGeometry& home_area(const WindowGeometry& window, const std::vector<WindowGeometry>& areas) {
  const WindowGeometry* best = &areas.front();
  long long best_overlap = -1;
  for (const auto& area : areas) {
    long long o = overlap_area(window, area);
    if (o > best_overlap) best = &area, best_overlap = o;
  }
  if (best_overlap > 0) return *best;
  for (const auto& area : areas)
    if (distance_squared(window, area) < distance_squared(window, *best)) best = &area;
  return *best;
}

// A size no larger than the area and a position that keeps the window inside it. A stored state
// from a larger screen, or a damaged one, must not make the window system allocate for it.
WindowGeometry fit_into(WindowGeometry window, const WindowGeometry& area) {
  window.width = std::clamp(window.width, 1, std::max(area.width, 1));
  window.height = std::clamp(window.height, 1, std::max(area.height, 1));
  auto place = [](int at, int size, int start, int length) {
    long long last = static_cast<long long>(start) + length - size;
    return static_cast<int>(std::clamp<long long>(at, start, std::max<long long>(start, last)));
  };
  window.x = place(window.x, window.width, area.x, area.width);
  window.y = place(window.y, window.height, area.y, area.height);
  return window;
}

}  // namespace

WindowStateFile::WindowStateFile(std::filesystem::path file, WindowList windows)
    : file_(std::move(file)), windows_(std::move(windows)) {}

Status WindowStateFile::save(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  auto existing = read_records(file_);
  if (!existing.ok()) return make_error(existing.error() + " (left as it is)");
  Json records = existing.value().value_or(Json::object());

  for (const auto& window : windows_ ? windows_() : std::vector<std::shared_ptr<Window>>{}) {
    const std::string& label = window->label();
    auto failed = [&](const std::string& error) {
      return make_error(fmt::format("cannot read the state of window {}: {}", label, error));
    };
    Json entry = records.contains(label) && records[label].is_object() ? records[label] : Json::object();

    auto maximized = window->is_maximized();
    if (!maximized.ok()) return failed(maximized.error());
    auto fullscreen = window->is_fullscreen();
    if (!fullscreen.ok()) return failed(fullscreen.error());
    auto minimized = window->is_minimized();
    if (!minimized.ok()) return failed(minimized.error());
    auto visible = window->is_visible();
    if (!visible.ok()) return failed(visible.error());
    bool own_geometry = !*maximized && !*fullscreen && !*minimized;

    if ((flags & (state_flags::kSize | state_flags::kPosition)) && own_geometry) {
      auto geometry = window->geometry();
      if (!geometry.ok()) return failed(geometry.error());
      if (flags & state_flags::kSize) {
        entry["width"] = geometry->width;
        entry["height"] = geometry->height;
      }
      // A hidden window has no place on the screen (X reads it as 0,0): the place saved while it was
      // shown, at the hide, stays.
      if ((flags & state_flags::kPosition) && *visible) {
        entry["x"] = geometry->x;
        entry["y"] = geometry->y;
      }
    }
    if (flags & state_flags::kMaximized) entry["maximized"] = *maximized;
    if (flags & state_flags::kFullscreen) entry["fullscreen"] = *fullscreen;
    if (flags & state_flags::kVisible) entry["visible"] = *visible;
    if (flags & state_flags::kDecorations) {
      auto decorated = window->is_decorated();
      if (!decorated.ok()) return failed(decorated.error());
      entry["decorated"] = *decorated;
    }
    records[label] = std::move(entry);
  }
  return write_file_atomically(file_, records.dump(2) + "\n");
}

Status WindowStateFile::restore(Window& window, std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  QB_TRY(records, read_records(file_));
  if (!records || !records->contains(window.label())) return ok_status();
  auto parsed = parse_record(records->at(window.label()));
  if (!parsed.ok()) return make_error(unreadable(file_, fmt::format("window {}: {}", window.label(), parsed.error())));
  const Record& record = parsed.value();

  // Every part is tried; the first failure is the answer.
  std::string failure;
  auto step = [&](const Status& s) {
    if (!s.ok() && failure.empty()) failure = s.error();
  };
  if ((flags & state_flags::kDecorations) && record.decorated) step(window.set_decorations(*record.decorated));
  bool position = (flags & state_flags::kPosition) && record.x && record.y;
  bool size = (flags & state_flags::kSize) && record.width && record.height;
  if (position || size) {
    auto areas = window.monitors();
    if (!areas.ok()) {
      step(make_error(areas.error()));
    } else {
      WindowGeometry wanted{record.x.value_or(0), record.y.value_or(0), record.width.value_or(1),
                            record.height.value_or(1)};
      if (!position) {
        // Without a stored position the size is bounded by the area the window is on now.
        auto now = window.geometry();
        if (now.ok()) wanted.x = now->x, wanted.y = now->y;
      }
      WindowGeometry fitted = fit_into(wanted, home_area(wanted, *areas));
      if (position) step(window.set_position(fitted.x, fitted.y));
      if (size) step(window.set_size(fitted.width, fitted.height));
    }
  }
  if ((flags & state_flags::kMaximized) && record.maximized.value_or(false)) step(window.maximize());
  if ((flags & state_flags::kFullscreen) && record.fullscreen) step(window.set_fullscreen(*record.fullscreen));
  // A window saved shown is shown; one saved hidden is left as it was created, never hidden here: a hide
  // racing the window's first map ends shown or hidden as the window manager takes the two.
  if ((flags & state_flags::kVisible) && record.visible.value_or(false)) step(window.show());
  if (!failure.empty()) return make_error(failure);
  return ok_status();
}

}  // namespace qb
