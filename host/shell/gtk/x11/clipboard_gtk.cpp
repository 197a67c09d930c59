#include "gtk/x11/clipboard_gtk.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <type_traits>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>
// Xlib names a macro Status; ours is a type.
#undef Status

#include "clipboard/clipboard_text.h"
#include "ground/log.h"
#include "gtk/x11/clipboard_hand_over.h"
#include "gtk/x11/selection_reader.h"
#include "gtk/x11/x_errors.h"

namespace qb::gtk {

namespace errors = clipboard_errors;

struct GtkClipboardService::OwnContent {
  std::weak_ptr<GtkClipboardService> service;
  std::uint64_t token = 0;
  bool is_image = false;
  SharedText text;  // shared with the memo
  std::shared_ptr<const std::string> png;  // the image as written, served as image/png without encoding it again
  ClipboardImage image;     // its pixels, shared with the memo
  GdkPixbuf* pixbuf = nullptr;  // over the same pixels, for the other image formats

  ~OwnContent() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

namespace {

Error error_of(std::string_view text) { return make_error(std::string(text)); }
Error bad_image(const std::string& reason) { return make_error(std::string(errors::kBadImage) + ": " + reason); }

// Tightly packed straight RGBA; alpha 255 where the pixbuf has none.
Result<ClipboardImage> to_rgba(GdkPixbuf* pixbuf) {
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
    return error_of(errors::kBadImage);
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (width <= 0 || height <= 0 || channels != (alpha ? 4 : 3)) return error_of(errors::kBadImage);
  if (!fits_image_budget(width, height)) return bad_image(too_large_text(width, height));
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto image = std::make_shared<RgbaImage>();
  image->width = width;
  image->height = height;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  image->rgba.resize(row_bytes * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const guint8* from = pixels + static_cast<std::size_t>(y) * stride;
    std::uint8_t* to = image->rgba.data() + static_cast<std::size_t>(y) * row_bytes;
    if (alpha) {
      std::memcpy(to, from, row_bytes);
    } else {
      for (int x = 0; x < width; ++x, from += 3, to += 4) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 255;
      }
    }
  }
  return ClipboardImage(std::move(image));
}

// Off the main thread: the bytes of one image target into pixels. A PNG is decoded straight into its
// pixel buffer; other formats go through the pixbuf loaders, fed in pieces so that a header over the
// budget stops the load before its pixels are taken.
Result<ClipboardImage> decode_image(const std::string& bytes, const std::string& mime_type) {
  if (mime_type == "image/png") {
    auto decoded = decode_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!decoded.ok()) return bad_image(decoded.error());
    return ClipboardImage(std::make_shared<const RgbaImage>(std::move(decoded).value()));
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(mime_type.c_str(), nullptr);
  if (!loader) loader = gdk_pixbuf_loader_new();
  struct Size {
    int width = 0, height = 0;
    bool refused = false;
  } size;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer data) {
                     auto* size = static_cast<Size*>(data);
                     size->width = w;
                     size->height = h;
                     if (fits_image_budget(w > 0 ? w : 0, h > 0 ? h : 0)) return;
                     size->refused = true;
                     gdk_pixbuf_loader_set_size(l, 0, 0);  // the loaders stop without taking pixel memory
                   }),
                   &size);
  constexpr std::size_t kPiece = 64 * 1024;
  bool loaded = true;
  for (std::size_t at = 0; loaded && !size.refused && at < bytes.size(); at += kPiece)
    loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()) + at,
                                     std::min(kPiece, bytes.size() - at), nullptr);
  loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded;
  Result<ClipboardImage> image = size.refused ? Result<ClipboardImage>(bad_image(too_large_text(size.width, size.height)))
                                 : loaded     ? to_rgba(gdk_pixbuf_loader_get_pixbuf(loader))
                                              : Result<ClipboardImage>(error_of(errors::kBadImage));
  g_signal_handlers_disconnect_matched(loader, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &size);
  g_object_unref(loader);
  return image;
}

// image/png first, then any other target that the pixbuf loaders read.
std::optional<std::string> pick_image_target(const std::vector<std::string>& readable,
                                             const std::vector<std::string>& offered) {
  for (const std::string& target : offered)
    if (target == "image/png") return target;
  for (const std::string& target : offered)
    if (std::find(readable.begin(), readable.end(), target) != readable.end()) return target;
  return std::nullopt;
}

// The image types that the pixbuf loaders read.
std::vector<std::string> readable_image_types() {
  std::vector<std::string> types;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* at = formats; at; at = at->next) {
    gchar** mime_types = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(at->data));
    for (gchar** type = mime_types; type && *type; ++type) types.emplace_back(*type);
    g_strfreev(mime_types);
  }
  g_slist_free(formats);
  return types;
}

// On the reader's thread: the answer as UTF-8, read as its type says (as the target says when the
// type names no text). Replaced bytes are logged once, here, where the content is fetched.
Result<SharedText> text_of(Result<SelectionReader::Answer> fetched) {
  if (!fetched.ok()) return make_error(fetched.error());
  const SelectionReader::Answer& answer = fetched.value();
  std::optional<DecodedText> decoded = decode_clipboard_text(answer.type, answer.bytes);
  if (!decoded) decoded = decode_clipboard_text(answer.target, answer.bytes);
  if (!decoded) return error_of(errors::kNoText);
  if (decoded->replaced > 0)
    log::warn("[CLIPBOARD] The clipboard text (offered as {}) held bytes that are not valid UTF-8; {} sequences "
              "were replaced with U+FFFD",
              answer.target, decoded->replaced);
  return SharedText(std::make_shared<const std::string>(std::move(decoded->utf8)));
}

// GTK's user data for each selection that serves our content: CLIPBOARD and PRIMARY share it.
using SharedContent = std::shared_ptr<GtkClipboardService::OwnContent>;

void serve_own_content(GtkClipboard*, GtkSelectionData* data, guint, gpointer user_data) {
  GtkClipboardService::OwnContent* content = static_cast<SharedContent*>(user_data)->get();
  if (!content->is_image) {
    gtk_selection_data_set_text(data, content->text->data(), static_cast<gint>(content->text->size()));
    return;
  }
  GdkAtom target = gtk_selection_data_get_target(data);
  if (target == gdk_atom_intern_static_string("image/png")) {
    gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(content->png->data()),
                           static_cast<gint>(content->png->size()));
  } else {
    gtk_selection_data_set_pixbuf(data, content->pixbuf);
  }
}

// A reply of `done` on the main thread, whichever thread answers.
template <class T>
std::function<void(Result<T>)> on_main(EventLoop& loop, std::function<void(Result<T>)> done) {
  return [&loop, done = std::move(done)](Result<T> answer) mutable {
    if (loop.on_main_thread()) return done(std::move(answer));
    loop.post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
  };
}

// Off the main thread: waits for the answer of a read started with `start`.
template <class T, class Start>
Result<T> wait_for(EventLoop& loop, Start start) {
  if (loop.on_main_thread()) return error_of(errors::kMainThreadRead);
  auto answer = std::make_shared<std::promise<Result<T>>>();
  auto future = answer->get_future();
  start([answer](Result<T> value) { answer->set_value(std::move(value)); });
  return future.get();
}

}  // namespace

// Nothing here may need the main thread: the last hold may go on the reader's thread or the decoder's.
GtkClipboardService::~GtkClipboardService() = default;

void GtkClipboardService::ensure_ready() {
  if (clipboard_) return;
  GdkDisplay* display = gdk_display_get_default();
  clipboard_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  primary_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY);
  readable_image_types_ = readable_image_types();
  const char* name = gdk_display_get_name(display);
  // The service ends its reader before anything else, so the reader never tells a service that is gone.
  // A reader whose connection broke reads nothing again, and the program would capture nothing: it
  // ends as it does when GTK's own connection is lost.
  auto reader = SelectionReader::open(
      name ? name : "", [this](std::uint32_t owner) { owner_changed(owner); },
      [this] { loop_.post([] { end_for_lost_x_connection("the clipboard reader's"); }); });
  if (reader) {
    // Any id of our connection names its client, so a change of owner is known as ours from the first write.
    id_mask_ = reader->id_mask();
    own_client_ = static_cast<std::uint32_t>(XAllocID(gdk_x11_display_get_xdisplay(display))) & ~id_mask_;
  }
  reader_ = std::move(reader);
  // Without the reader's owner-change notices nothing is kept: every read goes to the owner.
  memo_.set_enabled(reader_ != nullptr);
  if (!reader_) log::error("[CLIPBOARD] The X server's clipboard cannot be read: no connection of the reader");
  ready_.store(true, std::memory_order_release);
}

void GtkClipboardService::owner_changed(std::uint32_t owner) {
  // While GTK still serves our own content, a change to our window is our own write, whose answers are
  // known; another part of this program writing over it is told by on_own_content_cleared.
  if (owner != 0 && (owner & ~id_mask_) == own_client_ && own_token_ != 0) return;
  memo_.changed();
}

void GtkClipboardService::on_own_content_cleared(GtkClipboard* selection, gpointer user_data) {
  std::unique_ptr<SharedContent> held(static_cast<SharedContent*>(user_data));
  const SharedContent& content = *held;
  auto service = content->service.lock();
  if (!service || content->token != service->own_token_) return;  // replaced by a later write of ours
  service->own_token_ = 0;
  // Another owner took the clipboard, and the reader tells that; or another part of this program (the
  // web view) wrote it through this very window, which the reader takes for our own write.
  if (gdk_selection_owner_get_for_display(gtk_clipboard_get_display(selection), GDK_SELECTION_CLIPBOARD))
    service->memo_.changed();
}

template <class T>
std::shared_ptr<GtkClipboardService::Fetch<T>> GtkClipboardService::join(std::shared_ptr<Fetch<T>>& current,
                                                                          FetchDone<T>& done) {
  std::optional<Result<T>> known;
  {
    std::lock_guard lock(fetches_lock_);
    if constexpr (std::is_same_v<T, SharedText>) known = memo_.text();
    else known = memo_.image();
    if (!known && !reader_) known = error_of(errors::kUnavailable);
    if (!known) {
      const std::uint64_t now = memo_.generation();
      if (current && current->began == now) {
        current->waiting.push_back(std::move(done));
        return nullptr;
      }
      current = std::make_shared<Fetch<T>>();
      current->began = now;
      current->waiting.push_back(std::move(done));
      return current;
    }
  }
  done(std::move(*known));
  return nullptr;
}

template <class T>
void GtkClipboardService::finish(std::shared_ptr<Fetch<T>>& current, const std::shared_ptr<Fetch<T>>& fetch,
                                 Result<T> outcome) {
  std::vector<FetchDone<T>> waiting;
  {
    std::lock_guard lock(fetches_lock_);
    if constexpr (std::is_same_v<T, SharedText>) memo_.keep_text(fetch->began, outcome);
    else memo_.keep_image(fetch->began, outcome);
    if (current == fetch) current.reset();
    waiting.swap(fetch->waiting);
  }
  for (auto& done : waiting) done(outcome);
}

void GtkClipboardService::fetch_text(FetchDone<SharedText> done) {
  std::shared_ptr<Fetch<SharedText>> fetch = join(text_fetch_, done);
  if (!fetch) return;
  // The offered formats first: some owners answer any format with their data, so asking an image's
  // owner for text would fetch the whole image, several times over.
  reader_->fetch(pick_text_target, std::string(errors::kNoText),
                 [self = shared_from_this(), fetch](Result<SelectionReader::Answer> fetched) {
                   // No image among the offered formats, or none to be read: the image read needs no transfer.
                   if (fetched.ok() && !pick_image_target(self->readable_image_types_, fetched.value().offered))
                     self->memo_.keep_image(fetch->began, error_of(errors::kNoImage));
                   else if (!fetched.ok() && fetched.error() == errors::kSecretContent)
                     self->memo_.keep_image(fetch->began, error_of(errors::kSecretContent));
                   self->finish(self->text_fetch_, fetch, text_of(std::move(fetched)));
                 });
}

void GtkClipboardService::fetch_image(FetchDone<ClipboardImage> done) {
  std::shared_ptr<Fetch<ClipboardImage>> fetch = join(image_fetch_, done);
  if (!fetch) return;
  auto pick = [readable = readable_image_types_](const std::vector<std::string>& offered) {
    return pick_image_target(readable, offered);
  };
  reader_->fetch(std::move(pick), std::string(errors::kNoImage),
                 [self = shared_from_this(), fetch](Result<SelectionReader::Answer> fetched) {
                   if (!fetched.ok() || fetched.value().bytes.empty())
                     return self->finish(self->image_fetch_, fetch,
                                         fetched.ok() ? Result<ClipboardImage>(error_of(errors::kNoImage))
                                                      : Result<ClipboardImage>(make_error(fetched.error())));
                   // Decoding a large image takes long: not on the reader, which the next read waits for.
                   auto answer = std::make_shared<SelectionReader::Answer>(std::move(fetched).value());
                   self->decoder_.push({fetch->began,
                                        [self, fetch, answer] {
                                          auto image = decode_image(answer->bytes, answer->target);
                                          std::string().swap(answer->bytes);
                                          self->finish(self->image_fetch_, fetch, std::move(image));
                                        },
                                        [self, fetch] {
                                          self->finish(self->image_fetch_, fetch,
                                                       Result<ClipboardImage>(error_of(errors::kImageReplaced)));
                                        },
                                        [self, fetch](const std::string& what) {
                                          log::error("[CLIPBOARD] Decoding the clipboard's image failed: {}", what);
                                          self->finish(self->image_fetch_, fetch, Result<ClipboardImage>(bad_image(what)));
                                        }});
                 });
}

void GtkClipboardService::request_text(TextReply done) {
  ensure_ready();
  fetch_text(on_main(loop_, std::move(done)));
}

void GtkClipboardService::request_image(ImageReply done) {
  ensure_ready();
  fetch_image(on_main(loop_, std::move(done)));
}

Result<SharedText> GtkClipboardService::read_text() {
  auto self = shared_from_this();
  if (!ready() && !loop_.on_main_thread()) loop_.post_and_wait([self] { self->ensure_ready(); });
  return wait_for<SharedText>(loop_, [self](FetchDone<SharedText> done) { self->fetch_text(std::move(done)); });
}

Result<ClipboardImage> GtkClipboardService::read_image() {
  auto self = shared_from_this();
  if (!ready() && !loop_.on_main_thread()) loop_.post_and_wait([self] { self->ensure_ready(); });
  return wait_for<ClipboardImage>(loop_, [self](FetchDone<ClipboardImage> done) { self->fetch_image(std::move(done)); });
}

namespace {

// Offers the content on the selection in the formats of its kind. Once taken, GTK owns `held` and
// gives it to `cleared` when the selection goes to another owner.
bool offer(GtkClipboard* selection, SharedContent* held, GtkClipboardClearFunc cleared) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if ((*held)->is_image) gtk_target_list_add_image_targets(list, 0, TRUE);
  else gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  bool taken = gtk_clipboard_set_with_data(selection, targets, static_cast<guint>(count), serve_own_content, cleared, held);
  gtk_target_table_free(targets, count);
  return taken;
}

}  // namespace

Status GtkClipboardService::install(std::unique_ptr<OwnContent> content, Result<SharedText> text,
                                    Result<ClipboardImage> image) {
  ensure_ready();
  content->service = weak_from_this();
  content->token = next_token_++;
  const std::uint64_t token = content->token;
  SharedContent shared(std::move(content));
  const std::uint64_t began = memo_.generation();
  // Replacing our earlier content calls its clear function first; its token is older, so it only frees.
  // PRIMARY is left alone: a GTK editor drops its selection when it loses PRIMARY.
  own_token_ = token;
  auto* served = new SharedContent(shared);
  if (!offer(clipboard_, served, on_own_content_cleared)) {
    delete served;
    own_token_ = 0;
    memo_.changed();
    return error_of(errors::kWriteFailed);
  }
  own_is_image_ = shared->is_image;
  own_content_ = shared;
  memo_.wrote(began, std::move(text), std::move(image));
  return ok_status();
}

Status GtkClipboardService::also_on_primary() {
  auto self = shared_from_this();
  return loop_.post_and_wait([self]() -> Status {
    self->ensure_ready();
    SharedContent content = self->own_content_.lock();
    if (self->own_token_ == 0 || !content || content->token != self->own_token_) return error_of(errors::kNotOwnContent);
    // Losing PRIMARY to a selection made elsewhere changes nothing here.
    auto* held = new SharedContent(std::move(content));
    if (offer(self->primary_, held, [](GtkClipboard*, gpointer held) { delete static_cast<SharedContent*>(held); }))
      return ok_status();
    delete held;
    return error_of(errors::kWriteFailed);
  });
}

Status GtkClipboardService::write_text(const std::string& text) {
  auto self = shared_from_this();
  return loop_.post_and_wait([self, &text]() -> Status {
    auto content = std::make_unique<OwnContent>();
    content->text = std::make_shared<const std::string>(text);
    SharedText known = content->text;
    return self->install(std::move(content), known, error_of(errors::kNoImage));
  });
}

Status GtkClipboardService::write_image(std::string_view png) {
  // The pixels keep the file they came from, so a conversion of this image does not encode it again.
  auto decoded = decode_png(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), /*keep_file=*/true);
  if (!decoded.ok()) return make_error(std::string(errors::kBadPng) + ": " + decoded.error());
  auto content = std::make_unique<OwnContent>();
  content->is_image = true;
  content->image = std::make_shared<const RgbaImage>(std::move(decoded).value());
  content->png = content->image->png ? content->image->png : std::make_shared<const std::string>(png);
  const RgbaImage& pixels = *content->image;
  // The pixbuf borrows the shared pixels and keeps them alive for as long as it lives.
  content->pixbuf = gdk_pixbuf_new_from_data(
      pixels.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, pixels.width, pixels.height, pixels.width * 4,
      [](guchar*, gpointer keep) { delete static_cast<ClipboardImage*>(keep); }, new ClipboardImage(content->image));
  if (!content->pixbuf) return error_of(errors::kBadImage);
  auto self = shared_from_this();
  return loop_.post_and_wait([self, &content]() -> Status {
    ClipboardImage image = content->image;
    return self->install(std::move(content), error_of(errors::kNoText), image);
  });
}

Status GtkClipboardService::clear() {
  auto self = shared_from_this();
  return loop_.post_and_wait([self]() -> Status {
    self->ensure_ready();
    gtk_clipboard_clear(self->clipboard_);  // our own content, if we hold it
    gtk_clipboard_clear(self->primary_);    // likewise: a selection made elsewhere stays
    // Whoever owns it: the selection then has no owner at all.
    gtk_selection_owner_set_for_display(gtk_clipboard_get_display(self->clipboard_), nullptr,
                                        GDK_SELECTION_CLIPBOARD, GDK_CURRENT_TIME);
    self->own_token_ = 0;
    self->memo_.changed();
    return ok_status();
  });
}

void GtkClipboardService::hand_over(const hand_over::Bounds& bounds) {
  if (!clipboard_ || own_token_ == 0) return;  // nothing of ours would be lost
  hand_over_to_manager(gtk_clipboard_get_display(clipboard_), own_is_image_, bounds);
}

}  // namespace qb::gtk
