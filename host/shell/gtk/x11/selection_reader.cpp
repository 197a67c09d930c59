#include "gtk/x11/selection_reader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <utility>

#include "clipboard/clipboard.h"
#include "ground/log.h"
#include "gtk/x11/x_error_log.h"

namespace qb::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// The most an INCR transfer reserves ahead of its pieces.
constexpr std::size_t kMostReserved = 64u << 20;
// The most requests given up whose owner lives on unanswering keep their window.
constexpr std::size_t kMostKept = 32;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> take(T* reply) {
  return Reply<T>(reply, &std::free);
}

// Some owners end the value with a NUL or a line break.
bool is_secret_hint(std::string_view value) {
  while (!value.empty() && (value.back() == '\0' || value.back() == '\n' || value.back() == '\r'))
    value.remove_suffix(1);
  return value == kSecretHint;
}

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto reply = take(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()),
                                          nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

struct SelectionReader::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_window_t events_window = XCB_WINDOW_NONE;
  xcb_atom_t clipboard = XCB_ATOM_NONE, targets = XCB_ATOM_NONE, incr = XCB_ATOM_NONE, property = XCB_ATOM_NONE;
  std::uint8_t xfixes_notify = 0;
  // Written to wake the thread: for a new fetch, and for the end (then `stopping` is set first).
  int wake_fd = -1;
  std::atomic<bool> stopping = false;
  OwnerChanged owner_changed;
  Broken broken;
  bool broken_told = false;
  // The owner whose transfer was abandoned: not asked again until the clipboard changes hands.
  xcb_window_t stalled_owner = XCB_WINDOW_NONE;

  ~Connection() {
    if (c) xcb_disconnect(c);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  enum class Outcome { kDone, kRefused, kChanged, kStalled, kStopping, kBroken };
  struct Transfer {
    Outcome outcome = Outcome::kBroken;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::string bytes;
  };

  // An error of a request of ours (a window its owner destroyed meanwhile, say) ends nothing here.
  static void log_if_error(const xcb_generic_event_t* event) {
    if (event->response_type != 0) return;
    auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
    log_x_error("the clipboard reader's", error->error_code, error->major_code, error->minor_code, error->resource_id,
                error->sequence);
  }

  // A request to the owner, by a window of its own. One given up (the clipboard changed hands, its
  // owner stopped answering, the read was stopped) keeps its window while an answer may still come:
  // the owner writes into that window, and one without an X error handler (xclip) dies of a write
  // into a window that is gone. Its answer is taken to the end and dropped.
  struct Request {
    xcb_window_t window = XCB_WINDOW_NONE;
    // The window asked; the server sends the request to whoever owns the clipboard as it takes it.
    xcb_window_t owner = XCB_WINDOW_NONE;
    std::uint32_t sent_in = 0;  // the request's sequence number
    bool wanted = true;
    bool incremental = false;
    bool finished = false;
    Transfer transfer;
    Clock::time_point deadline;
  };
  std::list<Request> requests;

  // A change of owner lifts the mark of a stalled one, and is told; true for such a notice.
  bool note_owner_change(const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != xfixes_notify) return false;
    auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != clipboard) return false;
    stalled_owner = XCB_WINDOW_NONE;
    if (owner_changed && !stopping) owner_changed(notify->owner);
    return true;
  }

  // Every event goes here: errors are logged, changes of owner told, answers taken by their request.
  // True for a change of owner.
  bool handle(const xcb_generic_event_t* event) {
    log_if_error(event);
    if (!note_owner_change(event)) {
      take_answer(event);
      return false;
    }
    // A change made before the server took a request sent that request to the new owner.
    const xcb_window_t now = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event)->owner;
    for (Request& request : requests)
      if (before(event->full_sequence, request.sent_in)) request.owner = now;
    return true;
  }

  static bool before(std::uint32_t sequence, std::uint32_t other) {
    return static_cast<std::int32_t>(sequence - other) < 0;
  }

  Request* request_of(xcb_window_t window) {
    for (Request& request : requests)
      if (request.window == window && !request.finished) return &request;
    return nullptr;
  }

  void take_answer(const xcb_generic_event_t* event) {
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_SELECTION_NOTIFY) {
      auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      Request* request = notify->selection == clipboard ? request_of(notify->requestor) : nullptr;
      if (!request || request->incremental) return;
      Transfer& transfer = request->transfer;
      if (notify->property == XCB_ATOM_NONE) return finish(*request, Outcome::kRefused);
      if (read_property(request->window, transfer, false) < 0) return finish(*request, Outcome::kBroken);
      if (transfer.type != incr) return finish(*request, Outcome::kDone);
      request->incremental = true;
      // The INCR value is a lower bound of the size: the pieces are gathered without copying the
      // growing buffer over and over (up to a bound that no owner's claim can push past).
      std::uint32_t announced = 0;
      if (transfer.bytes.size() >= sizeof announced) std::memcpy(&announced, transfer.bytes.data(), sizeof announced);
      transfer.bytes.clear();
      if (request->wanted) transfer.bytes.reserve(std::min<std::size_t>(announced, kMostReserved));
      request->deadline = Clock::now() + kStallLimit;
    } else if (kind == XCB_PROPERTY_NOTIFY) {
      auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      Request* request = request_of(notify->window);
      if (!request || !request->incremental || notify->atom != property || notify->state != XCB_PROPERTY_NEW_VALUE)
        return;
      if (!request->wanted) request->transfer.bytes.clear();
      const int length = read_property(request->window, request->transfer, true);
      if (length < 0) return finish(*request, Outcome::kBroken);
      if (length == 0) return finish(*request, Outcome::kDone);  // the empty piece ends an INCR transfer
      request->deadline = Clock::now() + kStallLimit;
    } else if (kind == XCB_DESTROY_NOTIFY) {
      // An owner that is gone answers nothing more.
      const xcb_window_t gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
      requests.remove_if([&](Request& request) {
        if (request.wanted || request.owner != gone) return false;
        xcb_destroy_window(c, request.window);
        return true;
      });
      xcb_flush(c);
    }
  }

  void finish(Request& request, Outcome outcome) {
    request.finished = true;
    request.transfer.outcome = outcome;
    if (!request.wanted) forget(request);
  }

  void forget(Request& request) {
    xcb_destroy_window(c, request.window);
    xcb_flush(c);
    requests.remove_if([&](const Request& r) { return &r == &request; });
  }

  // Its owner's end is watched from now on; a request whose owner is gone already goes at once.
  void give_up(Request& request) {
    request.wanted = false;
    std::string().swap(request.transfer.bytes);
    // Every change of owner made before the server took the request has come once the reply to a
    // later request has: then the owner the request went to is known. Its answer may come with them.
    const xcb_window_t window = request.window;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    drain();
    Request* open = request_of(window);
    if (!open) return;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_change_window_attributes_checked(c, open->owner, XCB_CW_EVENT_MASK, &mask));
    std::free(error);
    if (error) return forget(*open);
    // An owner that lives on and never answers keeps a window of ours; only so many are kept.
    std::size_t kept = 0;
    for (const Request& r : requests) kept += r.wanted ? 0 : 1;
    for (auto it = requests.begin(); kept > kMostKept && it != requests.end();) {
      if (it->wanted) {
        ++it;
        continue;
      }
      xcb_destroy_window(c, it->window);
      it = requests.erase(it);
      --kept;
    }
    xcb_flush(c);
  }

  // Events that came while no transfer ran.
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      handle(event);
      std::free(event);
    }
  }

  // True when the wake was for the end; a wake for a new fetch is taken and ends nothing.
  bool woken_to_stop() {
    if (stopping.load(std::memory_order_acquire)) return true;
    std::uint64_t count;
    (void)!::read(wake_fd, &count, sizeof count);
    return false;
  }

  // A connection that broke is told once, as it is first seen.
  bool connection_broken() {
    if (!xcb_connection_has_error(c)) return false;
    if (!std::exchange(broken_told, true)) {
      log::error("[CLIPBOARD] The clipboard reader's connection to the X server broke (xcb error {})",
                 xcb_connection_has_error(c));
      if (broken && !stopping) broken();
    }
    return true;
  }

  // Between fetches: tells each change of owner until woken.
  void watch_until_woken() {
    drain();
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    // A broken connection would wake the poll at once, for ever.
    const nfds_t count = connection_broken() ? 1 : 2;
    if (::poll(fds, count, -1) > 0 && (fds[0].revents & POLLIN)) (void)woken_to_stop();
  }

  // Reads and deletes the property; the deletion is what asks an INCR owner for its next piece.
  // Answers the length read, -1 without a reply.
  int read_property(xcb_window_t window, Transfer& into, bool append) {
    auto reply = take(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
    if (!reply) return -1;
    const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    if (!append) into.bytes.clear();
    into.type = reply->type;
    into.format = reply->format;
    if (length > 0) into.bytes.append(value, static_cast<std::size_t>(length));
    return std::max(length, 0);
  }

  // Asks `asked`, the owner the server named in the reply to request `since`, for one target and
  // waits, for as long as the transfer makes progress. A change of owner the server made before
  // `since` is already seen in that reply: only a later one ends the wait.
  Transfer convert(xcb_atom_t target, xcb_window_t asked, std::uint32_t since) {
    Request& request = requests.emplace_back();
    request.window = xcb_generate_id(c);
    request.owner = asked;
    request.deadline = Clock::now() + kStallLimit;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, request.window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    request.sent_in = xcb_convert_selection(c, request.window, clipboard, target, property, XCB_CURRENT_TIME).sequence;
    xcb_flush(c);

    std::optional<Outcome> ended;
    while (!request.finished && !ended) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const bool changed = handle(event) && !before(event->full_sequence, since);
        std::free(event);
        // Whoever owns the clipboard now, the transfer from the old owner is of no use.
        if (changed) ended = Outcome::kChanged;
        if (ended || request.finished) break;
      }
      if (ended || request.finished) break;
      if (xcb_connection_has_error(c)) {
        ended = Outcome::kBroken;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - Clock::now());
      if (left.count() <= 0) {
        ended = Outcome::kStalled;
        break;
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left.count()) + 1) > 0 && (fds[1].revents & POLLIN) && woken_to_stop())
        ended = Outcome::kStopping;
    }
    Transfer transfer = std::move(request.transfer);
    if (request.finished) {
      forget(request);
      return transfer;
    }
    transfer.outcome = *ended;
    if (*ended != Outcome::kBroken) give_up(request);
    return transfer;
  }

  std::vector<std::string> atom_names(const std::string& packed) {
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (std::size_t at = 0; at + 4 <= packed.size(); at += 4) {
      std::uint32_t atom;
      std::memcpy(&atom, packed.data() + at, 4);
      cookies.push_back(xcb_get_atom_name(c, atom));
    }
    std::vector<std::string> names;
    for (auto cookie : cookies) {
      xcb_generic_error_t* error = nullptr;
      auto reply = take(xcb_get_atom_name_reply(c, cookie, &error));
      std::free(error);  // an owner may list an atom that does not exist
      if (reply) names.emplace_back(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
    }
    return names;
  }

  std::string atom_name(xcb_atom_t atom) {
    std::string packed(4, '\0');
    std::memcpy(packed.data(), &atom, 4);
    auto names = atom_names(packed);
    return names.empty() ? std::string() : names.front();
  }

  struct Owner {
    xcb_window_t window;
    std::uint32_t asked_in;  // the request whose reply named it
  };
  // nullopt: no reply, which for this request only a broken connection gives.
  std::optional<Owner> owner() {
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(c, clipboard);
    auto reply = take(xcb_get_selection_owner_reply(c, cookie, nullptr));
    if (!reply) return std::nullopt;
    return Owner{reply->owner, cookie.sequence};
  }

  // Over a broken connection every reply fails, and an answer made of failed replies (no owner, no
  // target offered) would read as an empty clipboard: it answers the broken connection instead.
  Result<Answer> fetch(const Pick& pick, const std::string& none) {
    if (connection_broken()) return make_error(std::string(kConnectionBroken));
    Result<Answer> answer = fetch_from_owner(pick, none);
    if (!answer.ok() && connection_broken()) return make_error(std::string(kConnectionBroken));
    return answer;
  }

  Result<Answer> fetch_from_owner(const Pick& pick, const std::string& none) {
    drain();
    // A new owner mid-way starts the read anew from it; a clipboard that keeps changing hands
    // gives up after a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::optional<Owner> owned_by = owner();
      if (!owned_by) return make_error(std::string(kConnectionBroken));
      const xcb_window_t asked = owned_by->window;
      const std::uint32_t since = owned_by->asked_in;
      if (asked == XCB_WINDOW_NONE) return make_error(none);
      if (asked == stalled_owner) return make_error(std::string(kOwnerNoAnswer));

      Transfer offered = convert(targets, asked, since);
      if (offered.outcome == Outcome::kChanged) continue;
      if (offered.outcome != Outcome::kDone) return failed(offered, asked, none);
      std::vector<std::string> names = offered.format == 32 ? atom_names(offered.bytes) : std::vector<std::string>{};
      if (std::find(names.begin(), names.end(), kSecretHintTarget) != names.end()) {
        Transfer hint = convert(intern(c, kSecretHintTarget), asked, since);
        if (hint.outcome == Outcome::kChanged) continue;
        if (hint.outcome != Outcome::kDone) return failed(hint, asked, none);
        if (is_secret_hint(hint.bytes)) return make_error(std::string(clipboard_errors::kSecretContent));
      }
      std::optional<std::string> target = pick(names);
      if (!target) return make_error(none);

      Transfer data = convert(intern(c, *target), asked, since);
      if (data.outcome == Outcome::kChanged) continue;
      if (data.outcome != Outcome::kDone) return failed(data, asked, none);
      return Answer{*target, atom_name(data.type), std::move(data.bytes), std::move(names)};
    }
    return make_error(none);
  }

  Error failed(const Transfer& transfer, xcb_window_t asked, const std::string& none) {
    switch (transfer.outcome) {
      case Outcome::kStalled:
        stalled_owner = asked;
        log::warn("[CLIPBOARD] The clipboard's owner stopped answering; its transfer was abandoned after {} ms "
                  "without progress ({} bytes received)",
                  kStallLimit.count(), transfer.bytes.size());
        return make_error(std::string(kOwnerNoAnswer));
      case Outcome::kStopping:
        return make_error(std::string(kReadStopped));
      case Outcome::kBroken:
        return make_error(std::string(kConnectionBroken));
      default:
        return make_error(none);
    }
  }
};

struct SelectionReader::State {
  struct Job {
    Pick pick;
    std::string none;
    Done done;
  };
  std::unique_ptr<Connection> x;
  std::mutex mutex;
  std::deque<Job> jobs;

  // A job is run and destroyed outside the lock: it may hold the last owner of the reader.
  static void run(const std::shared_ptr<State>& self) {
    pthread_setname_np(pthread_self(), "clipboard-read");
    for (;;) {
      std::optional<Job> job;
      {
        std::lock_guard lock(self->mutex);
        if (self->x->stopping) return;
        if (!self->jobs.empty()) {
          job.emplace(std::move(self->jobs.front()));
          self->jobs.pop_front();
        }
      }
      if (job) job->done(self->x->fetch(job->pick, job->none));
      else self->x->watch_until_woken();
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(x->wake_fd, &one, sizeof one);
  }
};

std::unique_ptr<SelectionReader> SelectionReader::open(const std::string& display_name, OwnerChanged owner_changed,
                                                       Broken broken) {
  auto x = std::make_unique<Connection>();
  x->owner_changed = std::move(owner_changed);
  x->broken = std::move(broken);
  int screen_number = 0;
  x->c = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
  if (!x->c || xcb_connection_has_error(x->c)) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x->c));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return nullptr;
  x->root = screens.data->root;

  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(x->c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) return nullptr;
  auto version = take(xcb_xfixes_query_version_reply(x->c, xcb_xfixes_query_version(x->c, 5, 0), nullptr));
  if (!version) return nullptr;
  x->xfixes_notify = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);

  x->clipboard = intern(x->c, "CLIPBOARD");
  x->targets = intern(x->c, "TARGETS");
  x->incr = intern(x->c, "INCR");
  x->property = intern(x->c, "QUILLBOX_SELECTION");
  x->events_window = xcb_generate_id(x->c);
  xcb_create_window(x->c, XCB_COPY_FROM_PARENT, x->events_window, x->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_xfixes_select_selection_input(x->c, x->events_window, x->clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(x->c);
  x->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (x->wake_fd < 0) return nullptr;
  auto state = std::make_shared<State>();
  state->x = std::move(x);
  return std::unique_ptr<SelectionReader>(new SelectionReader(std::move(state)));
}

SelectionReader::SelectionReader(std::shared_ptr<State> state) : state_(std::move(state)) {
  thread_ = std::thread([state = state_] { State::run(state); });
}

SelectionReader::~SelectionReader() {
  std::deque<State::Job> queued;
  {
    std::lock_guard lock(state_->mutex);
    state_->x->stopping = true;
    queued.swap(state_->jobs);
  }
  state_->wake();  // ends a transfer under way
  for (State::Job& job : queued) job.done(make_error(std::string(kReadStopped)));
  // On the reader's own thread the thread keeps the state alive and ends once its job is done.
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

std::uint32_t SelectionReader::id_mask() const { return xcb_get_setup(state_->x->c)->resource_id_mask; }

void SelectionReader::fetch(Pick pick, std::string none, Done done) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back({std::move(pick), std::move(none), std::move(done)});
  }
  state_->wake();
}

}  // namespace qb::gtk
