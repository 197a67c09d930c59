#pragma once
// The system clipboard through GTK, on the CLIPBOARD selection. Every GTK call runs on the main thread;
// other threads post their read there and wait for the answer, and the main thread itself only ever
// starts asynchronous requests, so it never waits for the clipboard's owner (which may be this very
// program).
//
// What was read is kept until the clipboard's owner changes (XFixes owner-change notification), so an
// unchanged clipboard is answered without a transfer; what this program writes is known without a read.
// What it writes goes to PRIMARY only when a paste asks for it (also_on_primary).

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "../clipboard.h"
#include "../clipboard_memo.h"
#include "../event_loop.h"
#include "selection_reader.h"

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
  void wait_for_change(std::uint64_t generation) override { memo_.wait_while(generation); }

  // Main thread, as the program ends. When our content is on the clipboard and a clipboard manager
  // runs (an owner of CLIPBOARD_MANAGER), offers it the content (SAVE_TARGETS) and serves its
  // requests, waiting at most `limit` for its answer, so that the clipboard keeps its content.
  void hand_over(std::chrono::milliseconds limit);

  struct OwnContent;
  // One image fetch and everyone waiting for its answer.
  struct PendingImage {
    std::uint64_t began = 0;
    std::vector<ImageReply> waiting;
  };

 private:
  // A transfer runs GTK's selection requests and calls its argument when the owner has answered.
  using Transfer = std::function<void(std::function<void()> done)>;

  void ensure_ready();  // main thread
  // Transfers run one at a time: an owner serving a large image answers a second request badly or not
  // at all until the first is done, and an empty answer would read as "no image". One that stalls is
  // abandoned by the reader (see selection_reader.h).
  void run_transfer(Transfer transfer);
  void finish_image(const std::shared_ptr<PendingImage>& pending, Result<ClipboardImage> image);
  Status install(std::unique_ptr<OwnContent> content, Result<SharedText> text, Result<ClipboardImage> image);

  static void on_owner_change(GtkClipboard*, GdkEvent*, gpointer self);
  static void on_own_content_cleared(GtkClipboard*, gpointer content);

  EventLoop& loop_;
  GtkClipboard* clipboard_ = nullptr;
  GtkClipboard* primary_ = nullptr;  // written for a paste that reads it, never read
  gulong owner_change_handler_ = 0;
  ClipboardMemo memo_;
  // The content this program put on the clipboard and GTK still serves; 0 when none.
  std::uint64_t own_token_ = 0;
  bool own_is_image_ = false;
  std::weak_ptr<OwnContent> own_content_;  // alive while GTK serves it
  std::uint64_t next_token_ = 1;
  bool transferring_ = false;
  std::deque<Transfer> waiting_transfers_;
  std::shared_ptr<PendingImage> pending_image_;
  std::vector<std::string> readable_image_types_;
  // The reads go over a connection of their own (see selection_reader.h); nullptr: none could be made.
  std::unique_ptr<SelectionReader> reader_;
};

}  // namespace qb::gtk
