#pragma once
// The system clipboard on X11, on the CLIPBOARD selection. Reads go through the selection reader (a
// connection and a thread of their own) from whichever thread asks, so that a read never waits on the
// main thread, nor the main thread on the clipboard's owner (which may be this very program). GTK, on
// the main thread, writes, serves what this program wrote, and hands it over as the program ends.
//
// What was read is kept until the clipboard's owner changes, as the reader's XFixes notices tell, so an
// unchanged clipboard is answered without a transfer; what this program writes is known without a read.
// What it writes goes to PRIMARY only when a paste asks for it (also_on_primary).

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "clipboard/clipboard.h"
#include "clipboard/clipboard_memo.h"
#include "ground/event_loop.h"
#include "clipboard/hand_over_wait.h"
#include "clipboard/newest_first_worker.h"
#include "gtk/x11/selection_reader.h"

namespace qb::gtk {

class GtkClipboardService final : public Clipboard, public std::enable_shared_from_this<GtkClipboardService> {
 public:
  explicit GtkClipboardService(EventLoop& loop) : loop_(loop) {}
  ~GtkClipboardService() override;

  void request_text(TextReply done) override;
  void request_image(ImageReply done) override;
  Result<SharedText> read_text() override;
  Result<ClipboardImage> read_image() override;
  Status write_text(const std::string& text) override;
  Status write_image(std::string_view png) override;
  Status clear() override;
  Status also_on_primary() override;
  // The memo's generation: every change of owner, and every write and clear of ours, moves it.
  std::optional<std::uint64_t> generation() const override {
    if (!memo_.enabled()) return std::nullopt;
    return memo_.generation();
  }
  bool wait_for_change(std::uint64_t generation, std::chrono::steady_clock::time_point until) override {
    return memo_.wait_while(generation, until);
  }

  // Main thread, as the program ends. When our content is on the clipboard and a clipboard manager
  // runs (an owner of CLIPBOARD_MANAGER), offers it the content (SAVE_TARGETS) and serves its
  // requests, waiting while it makes progress, within the bounds, so that the clipboard keeps its content.
  void hand_over(const hand_over::Bounds& bounds = {});

  struct OwnContent;
  // One fetch of one kind and everyone waiting for its answer, from any thread.
  template <class T>
  struct Fetch {
    std::uint64_t began = 0;
    std::vector<std::function<void(Result<T>)>> waiting;
  };

 private:
  // Called once with the outcome of a read: the content, or why there is none.
  template <class T>
  using FetchDone = std::function<void(Result<T>)>;

  // Main thread; the reads wait for it once, at the first.
  void ensure_ready();
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Any thread. `done` runs once: at once when the memo knows, else on the reader's thread (text) or
  // the decoder's (image; an image the clipboard no longer holds by its turn answers kImageReplaced).
  // Reads of one kind and content share one fetch; the reader makes one
  // at a time, since an owner serving a large image answers a second request badly or not at all
  // until the first is done.
  void fetch_text(FetchDone<SharedText> done);
  void fetch_image(FetchDone<ClipboardImage> done);
  // Answers from the memo, or joins the fetch under way of the same content; else starts a fetch and
  // returns it. A fetch of an older content is left to its own waiters.
  template <class T>
  std::shared_ptr<Fetch<T>> join(std::shared_ptr<Fetch<T>>& current, FetchDone<T>& done);
  // Keeps the outcome when nothing changed meanwhile, and gives it to everyone waiting.
  template <class T>
  void finish(std::shared_ptr<Fetch<T>>& current, const std::shared_ptr<Fetch<T>>& fetch, Result<T> outcome);
  // The reader's thread: keeps the memo for this program's own content, forgets it for anyone else's.
  void owner_changed(std::uint32_t owner);
  Status install(std::unique_ptr<OwnContent> content, Result<SharedText> text, Result<ClipboardImage> image);

  static void on_own_content_cleared(GtkClipboard*, gpointer content);

  EventLoop& loop_;
  std::atomic<bool> ready_ = false;
  GtkClipboard* clipboard_ = nullptr;
  GtkClipboard* primary_ = nullptr;  // written for a paste that reads it, never read
  ClipboardMemo memo_;
  // The content this program put on the clipboard and GTK still serves; 0 when none. Set before GTK
  // takes the clipboard, so that the owner change this causes is known as ours.
  std::atomic<std::uint64_t> own_token_ = 0;
  // The client of this program's X connection, through which GTK owns the clipboard for it, and the
  // bits of an id that its client chooses.
  std::atomic<std::uint32_t> own_client_ = 0, id_mask_ = 0;
  bool own_is_image_ = false;
  std::weak_ptr<OwnContent> own_content_;  // alive while GTK serves it
  std::uint64_t next_token_ = 1;
  std::mutex fetches_lock_;
  std::shared_ptr<Fetch<SharedText>> text_fetch_;
  std::shared_ptr<Fetch<ClipboardImage>> image_fetch_;
  std::vector<std::string> readable_image_types_;
  // The fetched images' decodes, one at a time: a burst of copies holds the bytes of two at most.
  NewestFirstWorker decoder_{"image-decode", [this] { return memo_.generation(); }};
  // The reads go over a connection of their own (see selection_reader.h); nullptr: none could be made.
  // Last, so that it ends first: its thread tells owner changes to this object.
  std::unique_ptr<SelectionReader> reader_;
};

}  // namespace qb::gtk
