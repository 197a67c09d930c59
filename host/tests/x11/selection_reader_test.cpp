// The selection reader against an X server of the test's own (Xvfb), so that its end can be tried
// from every thread it may come from.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "clipboard/clipboard.h"
#include "gtk/x11/selection_reader.h"

namespace qb {
namespace {

using gtk::SelectionReader;
using namespace std::chrono_literals;

// Far above a normal run: a `done` that never comes fails the test instead of hanging it.
constexpr auto kLongWait = 60s;

// Tells the requestor its answer is in `property` (XCB_ATOM_NONE: refused), as an owner does.
void notify_requestor(xcb_connection_t* c, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c);
}

class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that crashes leaves no server behind
      ::close(fds[0]);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
      // -noreset: the server would otherwise start anew, refusing connections, each time a test's
      // reader (its last client) goes.
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "64x64x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class SelectionReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    reader_ = SelectionReader::open(server_->display(), [this](std::uint32_t owner) {
      std::function<void(std::uint32_t)> hook;
      {
        std::lock_guard lock(owners_lock_);
        owners_.push_back(owner);
        owners_moved_.notify_all();
        hook = on_owner_;
      }
      if (hook) hook(owner);
    });
    ASSERT_TRUE(reader_);
  }

  // True once the reader has told that `owner` owns the clipboard, in a notice after the first `since`
  // (a window id may come again, from a later client in the same slot).
  bool told(std::uint32_t owner, std::size_t since = 0) {
    std::unique_lock lock(owners_lock_);
    return owners_moved_.wait_for(lock, kLongWait, [&] {
      return owners_.size() > since && std::find(owners_.begin() + since, owners_.end(), owner) != owners_.end();
    });
  }
  std::size_t notices() {
    std::lock_guard lock(owners_lock_);
    return owners_.size();
  }

  // A fetch that holds the reader's thread until `release` is set; returns once the thread is in it.
  void hold_thread(std::shared_future<void> release) {
    auto started = std::make_shared<std::promise<void>>();
    auto in_it = started->get_future();
    reader_->fetch([](const auto&) { return std::nullopt; }, "none", [release, started](auto) {
      started->set_value();
      release.wait();
    });
    ASSERT_EQ(in_it.wait_for(kLongWait), std::future_status::ready);
  }

  static inline XServer* server_ = nullptr;
  std::mutex owners_lock_;
  std::condition_variable owners_moved_;
  std::vector<std::uint32_t> owners_;
  // Runs on the reader's thread after each notice is kept.
  std::function<void(std::uint32_t)> on_owner_;
  std::unique_ptr<SelectionReader> reader_;
};

// A client that takes the clipboard and never answers a request for it.
class SilentOwner {
 public:
  explicit SilentOwner(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 9, "CLIPBOARD"), nullptr);
    xcb_set_selection_owner(c_, window_, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    // A round trip: the server has made it the owner once this returns.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~SilentOwner() { xcb_disconnect(c_); }
  std::uint32_t window() const { return window_; }
  // Returns once someone asked for the clipboard (left unanswered), with the window it asked for:
  // 0 when nobody did.
  std::uint32_t wait_until_asked() {
    const std::optional<xcb_selection_request_event_t> request = next_request();
    return request ? request->requestor : 0;
  }
  std::optional<xcb_selection_request_event_t> next_request() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
      std::optional<xcb_selection_request_event_t> request;
      if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
        request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
      std::free(event);
      if (request) return request;
    }
    return std::nullopt;
  }
  // Answers a request left open, late, with `text`: at once, or by INCR in `pieces`, each sent once
  // the requestor deleted the one before, as an owner does. False when the server refused a write
  // (the requestor's window was gone), which an owner without an X error handler would die of.
  bool answer_late(const xcb_selection_request_event_t& request, const std::string& text, int pieces = 1) {
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    if (pieces > 1) {
      const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      if (!accepted(xcb_change_window_attributes_checked(c_, request.requestor, XCB_CW_EVENT_MASK, &mask)))
        return false;
      const std::uint32_t size = static_cast<std::uint32_t>(text.size());
      if (!accepted(xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                                atom("INCR"), 32, 1, &size)))
        return false;
    } else if (!accepted(xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                                       utf8, 8, static_cast<std::uint32_t>(text.size()),
                                                       text.data()))) {
      return false;
    }
    notify_requestor(c_, request, request.property);
    if (pieces <= 1) return true;
    const std::size_t piece = (text.size() + pieces - 1) / pieces;
    for (std::size_t sent = 0;;) {
      if (!deleted(request.requestor, request.property)) return false;
      const std::size_t size = std::min(piece, text.size() - sent);
      if (!accepted(xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, utf8,
                                                8, static_cast<std::uint32_t>(size), text.data() + sent)))
        return false;
      if (size == 0) return true;
      sent += size;
    }
  }
  // Has the server end the connection of the client that made `resource`, as the server's own end
  // (or an xkill) would.
  void kill_client_of(std::uint32_t resource) {
    xcb_kill_client(c_, resource);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  bool accepted(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(c_, cookie);
    std::free(error);
    return error == nullptr;
  }
  xcb_atom_t atom(std::string_view name) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }
  // Waits for the requestor to delete `property` of `window` (false once the window is gone).
  bool deleted(xcb_window_t window, xcb_atom_t property) {
    for (;;) {
      pollfd wait{xcb_get_file_descriptor(c_), POLLIN, 0};
      xcb_generic_event_t* event = xcb_poll_for_event(c_);
      if (!event) {
        if (::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kLongWait).count())) <= 0) return false;
        continue;
      }
      const std::uint8_t kind = event->response_type & 0x7f;
      bool done = false, gone = false;
      if (kind == XCB_PROPERTY_NOTIFY) {
        auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        done = notify->window == window && notify->atom == property && notify->state == XCB_PROPERTY_DELETE;
      }
      gone = kind == XCB_DESTROY_NOTIFY && reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window;
      std::free(event);
      if (done) return true;
      if (gone || xcb_connection_has_error(c_)) return false;
    }
  }

  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
};

// Tells when a window of another client is destroyed.
class WindowWatcher {
 public:
  explicit WindowWatcher(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ~WindowWatcher() { xcb_disconnect(c_); }
  // From now on its destruction is seen; false when it is gone already.
  bool watch(xcb_window_t window) {
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_generic_error_t* error =
        xcb_request_check(c_, xcb_change_window_attributes_checked(c_, window, XCB_CW_EVENT_MASK, &mask));
    std::free(error);
    return error == nullptr;
  }
  // True once a watched window is destroyed, false if it still exists after kLongWait.
  bool gone(xcb_window_t window) {
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        const bool destroyed = (event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
                               reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window;
        std::free(event);
        if (destroyed) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wait{xcb_get_file_descriptor(c_), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
    }
  }

 private:
  xcb_connection_t* c_;
};

// A client that, once it has taken the clipboard, serves a text on a thread of its own until it ends;
// with a hint, it offers the password managers' hint target holding it as well.
class TextOwner {
 public:
  TextOwner(const std::string& display, std::string text, std::optional<std::string> hint = std::nullopt)
      : c_(xcb_connect(display.c_str(), nullptr)), text_(std::move(text)), hint_(std::move(hint)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    utf8_ = atom("UTF8_STRING");
    hint_target_ = atom(gtk::kSecretHintTarget);
    if (::pipe(stop_) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  // Returns once the server has made it the owner.
  void take() {
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~TextOwner() {
    (void)!::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    xcb_disconnect(c_);
  }
  std::uint32_t window() const { return window_; }
  // How often the text itself was asked for.
  int text_requests() const { return text_requests_.load(); }
  // The errors the server answered its writes with so far (a requestor window gone by the answer).
  int errors() {
    // A round trip: the errors of the writes made so far have come once it returns.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    take_events();
    std::lock_guard lock(events_lock_);
    return errors_;
  }

 private:
  xcb_atom_t atom(std::string_view name) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
  }
  // Under a lock: an event taken is handled before errors() counts.
  void take_events() {
    std::lock_guard lock(events_lock_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      else if (event->response_type == 0)
        ++errors_;
      std::free(event);
    }
  }
  void serve() {
    for (;;) {
      take_events();
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) || xcb_connection_has_error(c_)) return;
    }
  }
  void answer(const xcb_selection_request_event_t& request) {
    xcb_atom_t property = request.property;
    if (request.target == targets_) {
      const xcb_atom_t offered[] = {targets_, utf8_, hint_target_};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, hint_ ? 3 : 2,
                          offered);
    } else if (request.target == hint_target_ && hint_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, utf8_, 8,
                          static_cast<std::uint32_t>(hint_->size()), hint_->data());
    } else if (request.target == utf8_) {
      ++text_requests_;
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, utf8_, 8,
                          static_cast<std::uint32_t>(text_.size()), text_.data());
    } else {
      property = XCB_ATOM_NONE;
    }
    notify_requestor(c_, request, property);
  }

  xcb_connection_t* c_;
  std::string text_;
  std::optional<std::string> hint_;
  std::atomic<int> text_requests_ = 0;
  std::mutex events_lock_;
  int errors_ = 0;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, utf8_ = 0, hint_target_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Counts the calls of one `done` and keeps the first answer's error.
struct Calls {
  std::atomic<int> count = 0;
  std::promise<std::string> first;
  SelectionReader::Done done() {
    return [this](Result<SelectionReader::Answer> answer) {
      if (count.fetch_add(1) == 0) first.set_value(answer.ok() ? "an answer" : answer.error());
    };
  }
};

TEST_F(SelectionReaderTest, AnEmptyClipboardAnswersTheGivenError) {
  Calls calls;
  reader_->fetch([](const auto&) { return std::optional<std::string>("UTF8_STRING"); }, "nothing there",
                 calls.done());
  auto answer = calls.first.get_future();
  ASSERT_EQ(answer.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(answer.get(), "nothing there");
}

// Between fetches the reader still watches the owner: each change is told as it comes, with the new
// owner's window, and an owner that leaves is told as none.
TEST_F(SelectionReaderTest, TellsEachChangeOfOwnerWhileIdle) {
  std::uint32_t window;
  {
    SilentOwner owner(server_->display());
    window = owner.window();
    EXPECT_TRUE(told(window));
  }
  EXPECT_TRUE(told(0));
  std::lock_guard lock(owners_lock_);
  EXPECT_EQ(owners_.back(), 0u);
}

// A fetch queued while another waits on a silent owner wakes the reader without ending that transfer:
// it ends as stalled, and the owner is not asked again.
TEST_F(SelectionReaderTest, AFetchQueuedMidTransferStopsNothing) {
  SilentOwner owner(server_->display());
  ASSERT_TRUE(told(owner.window()));
  auto pick = [](const auto&) { return std::optional<std::string>("UTF8_STRING"); };
  Calls first, second;
  reader_->fetch(pick, "none", first.done());
  reader_->fetch(pick, "none", second.done());
  auto answers = std::pair(first.first.get_future(), second.first.get_future());
  ASSERT_EQ(answers.first.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(answers.first.get(), gtk::kOwnerNoAnswer);
  ASSERT_EQ(answers.second.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(answers.second.get(), gtk::kOwnerNoAnswer);
}

// The last owner of the reader goes away inside a reply on the reader's own thread: the thread must
// not touch what the reader freed, and the fetch queued behind it still gets its one answer.
TEST_F(SelectionReaderTest, TheLastOwnerMayLetGoInsideAReply) {
  std::promise<void> release;
  hold_thread(release.get_future().share());
  std::shared_ptr<SelectionReader> owner(std::move(reader_));
  std::promise<void> replied;
  owner->fetch([](const auto&) { return std::nullopt; }, "none",
               [held = owner, &replied](auto) mutable { replied.set_value(); });
  Calls after;
  owner->fetch([](const auto&) { return std::nullopt; }, "none", after.done());
  owner.reset();  // the reply above now holds the only owner
  release.set_value();

  ASSERT_EQ(replied.get_future().wait_for(kLongWait), std::future_status::ready);
  auto answer = after.first.get_future();
  ASSERT_EQ(answer.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(answer.get(), gtk::kReadStopped);
  EXPECT_EQ(after.count.load(), 1);
}

// Ended from another thread while fetches wait: each of them is answered once, with kReadStopped,
// before the end returns.
TEST_F(SelectionReaderTest, EveryQueuedFetchIsAnsweredOnceAtTheEnd) {
  std::promise<void> release;
  hold_thread(release.get_future().share());
  Calls queued[3];
  for (Calls& calls : queued) reader_->fetch([](const auto&) { return std::nullopt; }, "none", calls.done());
  std::future<std::string> answers[3];
  for (int i = 0; i < 3; ++i) answers[i] = queued[i].first.get_future();
  std::thread ending([reader = std::move(reader_)]() mutable { reader.reset(); });
  // The queued fetches are answered while the held one still runs.
  ASSERT_EQ(answers[2].wait_for(kLongWait), std::future_status::ready);
  release.set_value();
  ending.join();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(answers[i].wait_for(0s), std::future_status::ready);
    EXPECT_EQ(answers[i].get(), gtk::kReadStopped);
    EXPECT_EQ(queued[i].count.load(), 1);
  }
}

// An owner goes away and the next takes the clipboard at once, while the reader waits for the first
// owner's answer or is busy in a reply. The read under way may find no owner between the two, but the
// reader tells the next owner last, and a read after that notice gets the next owner's text.
TEST_F(SelectionReaderTest, AnOwnerLeavingRightBeforeTheNextIsToldAndReadLast) {
  auto pick = [](const auto&) { return std::optional<std::string>("UTF8_STRING"); };
  auto read = [&] {
    auto text = std::make_shared<std::promise<std::string>>();
    reader_->fetch(pick, "none", [text](Result<SelectionReader::Answer> answer) {
      text->set_value(answer.ok() ? answer.value().bytes : "error: " + answer.error());
    });
    return text->get_future();
  };
  for (const bool mid_fetch : {true, false}) {
    SCOPED_TRACE(mid_fetch ? "while waiting for the leaving owner" : "while busy in a reply");
    const std::size_t since = notices();
    std::promise<void> release;
    std::future<std::string> under_way;
    std::unique_ptr<SilentOwner> leaving;
    if (mid_fetch) {
      leaving = std::make_unique<SilentOwner>(server_->display());
      ASSERT_TRUE(told(leaving->window(), since));
      under_way = read();
      ASSERT_TRUE(leaving->wait_until_asked());
    } else {
      hold_thread(release.get_future().share());
      leaving = std::make_unique<SilentOwner>(server_->display());
    }
    // Connected first, so that its window's id is not the leaving one's again.
    TextOwner next(server_->display(), "the next copy");
    leaving.reset();
    next.take();
    if (mid_fetch) {
      ASSERT_EQ(under_way.wait_for(kLongWait), std::future_status::ready);
      const std::string answer = under_way.get();
      EXPECT_TRUE(answer == "the next copy" || answer == "error: none") << answer;
    } else {
      release.set_value();
    }
    ASSERT_TRUE(told(next.window(), since));
    {
      std::lock_guard lock(owners_lock_);
      EXPECT_EQ(owners_.back(), next.window());
    }
    auto after = read();
    ASSERT_EQ(after.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(after.get(), "the next copy");
  }
}

// What a password manager marks secret is never fetched: the read answers kSecretContent and the owner
// is not asked for the text. Any other hint, or none, leaves the text to be read.
TEST_F(SelectionReaderTest, ContentItsOwnerMarksSecretIsNotFetched) {
  struct Case {
    const char* name;
    std::optional<std::string> hint;
    std::string answer;
    int text_requests;
  };
  const std::string secret(clipboard_errors::kSecretContent);
  const Case cases[] = {
      {"no hint", std::nullopt, "the copy", 1},
      {"secret", "secret", "error: " + secret, 0},
      {"secret ended by a NUL", std::string("secret\0", 7), "error: " + secret, 0},
      {"another hint", "public", "the copy", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t since = notices();
    TextOwner owner(server_->display(), "the copy", c.hint);
    owner.take();
    ASSERT_TRUE(told(owner.window(), since));
    auto text = std::make_shared<std::promise<std::string>>();
    reader_->fetch([](const auto&) { return std::optional<std::string>("UTF8_STRING"); }, "none",
                   [text](Result<SelectionReader::Answer> answer) {
                     text->set_value(answer.ok() ? answer.value().bytes : "error: " + answer.error());
                   });
    auto answer = text->get_future();
    ASSERT_EQ(answer.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.answer);
    EXPECT_EQ(owner.text_requests(), c.text_requests);
  }
}

// A read the reader gave up (the clipboard changed hands, or its owner stopped answering) leaves the
// owner's late answer a window to land in: an owner without an X error handler (xclip) would die of
// the write into a window that is gone. The window goes once the answer is in, or with its owner.
TEST_F(SelectionReaderTest, AnAbandonedReadKeepsItsWindowForTheLateAnswer) {
  enum class Abandon { kChangedHands, kStalled };
  struct Case {
    const char* name;
    Abandon abandon;
    int pieces;  // 0: the owner goes away instead of answering
  };
  const Case cases[] = {
      {"changed hands, then answered", Abandon::kChangedHands, 1},
      {"changed hands, then answered by INCR", Abandon::kChangedHands, 3},
      {"changed hands, then the owner went", Abandon::kChangedHands, 0},
      {"stalled, then answered", Abandon::kStalled, 1},
  };
  auto pick = [](const auto&) { return std::optional<std::string>("UTF8_STRING"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t since = notices();
    auto late = std::make_unique<SilentOwner>(server_->display());
    ASSERT_TRUE(told(late->window(), since));
    // Made before the read, so that only taking the clipboard falls within the reader's stall limit
    // (a connection of its own is slow to make on a loaded machine).
    std::unique_ptr<TextOwner> next;
    if (c.abandon == Abandon::kChangedHands) next = std::make_unique<TextOwner>(server_->display(), "the next copy");
    WindowWatcher watcher(server_->display());
    auto text = std::make_shared<std::promise<std::string>>();
    reader_->fetch(pick, "none", [text](Result<SelectionReader::Answer> answer) {
      text->set_value(answer.ok() ? answer.value().bytes : "error: " + answer.error());
    });
    const std::optional<xcb_selection_request_event_t> request = late->next_request();
    ASSERT_TRUE(request);
    // The window a read gave up stays until its answer is in or its owner is gone: watched after the
    // change of hands, it is still there.
    if (next) next->take();
    ASSERT_TRUE(watcher.watch(request->requestor));
    auto answer = text->get_future();
    ASSERT_EQ(answer.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.abandon == Abandon::kChangedHands ? "the next copy" : "error: " +
                                                                                        std::string(gtk::kOwnerNoAnswer));
    if (c.pieces > 0) EXPECT_TRUE(late->answer_late(*request, std::string(300, 'x'), c.pieces));
    else late.reset();
    EXPECT_TRUE(watcher.gone(request->requestor));
    if (next) {
      EXPECT_EQ(next->errors(), 0);
    }
  }
}

// The clipboard changes hands between the reader's asking who owns it and its request, so that the
// request goes to the new owner: that one's late answer still finds the window, however the owner
// the reader asked ends.
TEST_F(SelectionReaderTest, AReadGivenUpWaitsForTheOwnerItWentTo) {
  const std::size_t since = notices();
  auto asked = std::make_unique<TextOwner>(server_->display(), "the owner asked");
  asked->take();
  ASSERT_TRUE(told(asked->window(), since));
  std::unique_ptr<SilentOwner> taking;
  std::promise<void> taken;
  // On the reader's thread, between its asking for the owner and its request for the text.
  auto pick = [&](const auto&) {
    if (!taking) {
      taking = std::make_unique<SilentOwner>(server_->display());
      taken.set_value();
    }
    return std::optional<std::string>("UTF8_STRING");
  };
  auto read = [&] {
    auto text = std::make_shared<std::promise<std::string>>();
    reader_->fetch(pick, "none", [text](Result<SelectionReader::Answer> answer) {
      text->set_value(answer.ok() ? answer.value().bytes : "error: " + answer.error());
    });
    return text->get_future();
  };
  auto first = read();
  ASSERT_EQ(taken.get_future().wait_for(kLongWait), std::future_status::ready);
  const std::optional<xcb_selection_request_event_t> request = taking->next_request();
  ASSERT_TRUE(request);
  WindowWatcher watcher(server_->display());
  ASSERT_TRUE(watcher.watch(request->requestor));
  // The read goes on to the next owner, and the owner asked ends.
  TextOwner next(server_->display(), "the next copy");
  next.take();
  ASSERT_EQ(first.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(first.get(), "the next copy");
  asked.reset();
  // Read once more: the reader has seen the end of the owner asked once this is answered.
  auto second = read();
  ASSERT_EQ(second.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(second.get(), "the next copy");
  EXPECT_TRUE(taking->answer_late(*request, "late"));
  EXPECT_TRUE(watcher.gone(request->requestor));
}

// An owner goes and others take the clipboard, one after another, while a read is under way: the
// changes the server made before the read asked anew are no change for that read, which gets the
// last owner's text, and no owner's answer meets a window that is gone.
TEST_F(SelectionReaderTest, OwnerChangesQueuedBeforeARequestDoNotEndIt) {
  const std::size_t since = notices();
  SilentOwner first(server_->display());
  ASSERT_TRUE(told(first.window(), since));
  TextOwner taking(server_->display(), "taking"), between(server_->display(), "between"),
      last(server_->display(), "the last copy");
  std::atomic<bool> burst = false;
  // The hook holds this test's owners: it goes before they do, on every way out.
  auto unhook = [this](void*) {
    std::lock_guard lock(owners_lock_);
    on_owner_ = nullptr;
  };
  std::unique_ptr<void, decltype(unhook)> hooked(this, unhook);
  {
    std::lock_guard lock(owners_lock_);
    // Run on the reader's thread as it hears of `taking`: the changes after it are made, and queued
    // for the reader, before its next request.
    on_owner_ = [&](std::uint32_t owner) {
      if (owner != taking.window() || burst.exchange(true)) return;
      between.take();
      last.take();
    };
  }
  auto text = std::make_shared<std::promise<std::string>>();
  reader_->fetch([](const auto&) { return std::optional<std::string>("UTF8_STRING"); }, "none",
                 [text](Result<SelectionReader::Answer> answer) {
                   text->set_value(answer.ok() ? answer.value().bytes : "error: " + answer.error());
                 });
  ASSERT_TRUE(first.wait_until_asked());
  taking.take();
  auto answer = text->get_future();
  ASSERT_EQ(answer.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(answer.get(), "the last copy");
  EXPECT_TRUE(burst.load());
  EXPECT_EQ(last.errors(), 0);
  EXPECT_EQ(between.text_requests(), 0);
}

// The reader's connection breaks in the middle of a transfer: that fetch and every later one answer
// the broken connection, never an empty clipboard (no owner, no target offered), and the break is
// told once, so that the program can end as it does for any connection to the X server it loses.
TEST_F(SelectionReaderTest, ABrokenConnectionIsToldAsSuchNotAsAnEmptyClipboard) {
  std::atomic<int> breaks = 0;
  std::promise<void> broke;
  auto reader = SelectionReader::open(server_->display(), {}, [&] {
    if (breaks.fetch_add(1) == 0) broke.set_value();
  });
  ASSERT_TRUE(reader);
  auto pick = [](const auto&) { return std::optional<std::string>("UTF8_STRING"); };
  auto owner = std::make_unique<SilentOwner>(server_->display());
  ASSERT_TRUE(told(owner->window()));
  Calls under_way;
  reader->fetch(pick, "none", under_way.done());
  const std::uint32_t requestor = owner->wait_until_asked();
  ASSERT_NE(requestor, 0u);
  owner->kill_client_of(requestor);
  auto answer = under_way.first.get_future();
  ASSERT_EQ(answer.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(answer.get(), gtk::kConnectionBroken);
  EXPECT_EQ(broke.get_future().wait_for(kLongWait), std::future_status::ready);

  for (const char* asked : {"with the owner there", "with no owner"}) {
    SCOPED_TRACE(asked);
    if (std::string_view(asked) == "with no owner") owner.reset();
    Calls later;
    reader->fetch(pick, "none", later.done());
    auto again = later.first.get_future();
    ASSERT_EQ(again.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(again.get(), gtk::kConnectionBroken);
  }
  EXPECT_EQ(breaks.load(), 1);
}

}  // namespace
}  // namespace qb
