#pragma once
// Reads the CLIPBOARD selection over a connection to the X server of its own, on a thread of its own,
// so that an owner that answers slowly, stops in the middle of a transfer or never answers holds up
// neither the window nor the reads after it:
//  - a transfer that makes no progress for kStallLimit is abandoned, and its owner is not asked
//    again until the clipboard changes hands (logged once per owner);
//  - a new owner of the clipboard (XFixes) ends the wait for the old one, and the read is made anew
//    from the new owner; a change the server made before it named the owner asked ends nothing;
//  - a request given up keeps its window until its answer is in or its owner is gone, so that no
//    owner's late answer meets a window that is gone (xclip, with no X error handler, would die);
//  - large answers (INCR) are gathered here, off the main thread.
// Between fetches it keeps watching the owner, so that every change of owner is told as it comes.
// A broken connection is told as such, never read as an empty clipboard.
//
// Each fetch asks for the offered targets first, lets the caller pick one, then fetches it. Content
// whose owner marks it secret (kSecretHintTarget holding kSecretHint) is never fetched: such a fetch
// answers clipboard_errors::kSecretContent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ground/result.h"

namespace qb::gtk {

inline constexpr std::chrono::milliseconds kStallLimit{2000};
inline constexpr std::string_view kOwnerNoAnswer = "The clipboard's owner did not answer";
inline constexpr std::string_view kReadStopped = "The clipboard read was stopped";
inline constexpr std::string_view kConnectionBroken = "The connection to the X server failed";
// What password managers offer beside a password, so that clipboard histories leave it out.
inline constexpr std::string_view kSecretHintTarget = "x-kde-passwordManagerHint";
inline constexpr std::string_view kSecretHint = "secret";

class SelectionReader {
 public:
  struct Answer {
    std::string target;  // what was asked for
    std::string type;    // what the owner answered with; COMPOUND_TEXT arrives already as UTF8_STRING
    std::string bytes;
    std::vector<std::string> offered;  // every target the owner offered
  };
  // Chooses the target among those offered; nullopt when none fits.
  using Pick = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
  // Runs on the reader's thread; for a fetch still queued when the reader ends, on the thread that
  // ends it.
  using Done = std::function<void(Result<Answer>)>;
  // Runs on the reader's thread for each change of the clipboard's owner, with the window that owns it
  // now (0: none). It must not end the reader.
  using OwnerChanged = std::function<void(std::uint32_t owner)>;
  // Runs once on the reader's thread when its connection to the X server breaks (the server ended,
  // or killed this client); from then on every fetch answers kConnectionBroken at once. It must not
  // end the reader.
  using Broken = std::function<void()>;

  // nullptr when the X server cannot be reached or has no XFixes.
  static std::unique_ptr<SelectionReader> open(const std::string& display_name, OwnerChanged owner_changed = {},
                                               Broken broken = {});
  // From any thread, the reader's own too (a `done` may hold the last owner of the reader). The fetch
  // under way ends with kReadStopped, and so does every fetch still queued: each `done` runs once.
  ~SelectionReader();

  // Queues a fetch; `none` is the error text for an empty clipboard or no fitting target.
  void fetch(Pick pick, std::string none, Done done);

  // The bits of a resource id (a window's, say) that its client chose; the others name the client.
  std::uint32_t id_mask() const;

  struct Connection;
  // What the thread works on: shared by the reader and its thread, so that either may end first.
  struct State;

 private:
  explicit SelectionReader(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace qb::gtk
