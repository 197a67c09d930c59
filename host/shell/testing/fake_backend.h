#pragma once
// The in-memory backend for the host's unit tests: no display, no threads of its own. Posted work runs
// when a test calls run_pending(); windows and services record what they were asked and fail on demand.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "services/deep_links.h"
#include "testing/fake_dialogs.h"
#include "testing/fake_notifier.h"
#include "testing/fake_opener.h"
#include "testing/fake_clipboard.h"
#include "services/hot_keys.h"
#include "services/key_sender.h"
#include "ground/log.h"
#include "services/tray.h"
#include "storage/window_state.h"

namespace qb::testing {

class FakeLoop final : public EventLoop {
 public:
  void post(std::function<void()> work) override;
  // Held until run_delayed(): the fake loop has no clock.
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void quit(int exit_code) override;
  // Runs queued work (and what it queues) until the queue is empty; answers how many ran.
  int run_pending();
  // Runs queued work until `done` holds, waiting for work other threads post; false when none came
  // within the time.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(20));
  // Runs the delayed work posted so far, as if its time had come, then what it queued.
  int run_delayed();
  bool quit_requested() const { return quit_; }
  int exit_code() const { return exit_code_; }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::function<void()>> delayed_;
  bool quit_ = false;
  int exit_code_ = 0;
};

class FakeWindow final : public Window, public PageSink {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_focused() override;
  Result<bool> is_fullscreen() override;
  Result<bool> is_decorated() override;
  Result<WindowGeometry> geometry() override;
  Result<std::vector<WindowGeometry>> monitors() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status set_always_on_top(bool on_top) override;
  Status unminimize() override;
  Status minimize() override;
  Status toggle_maximize() override;
  Status maximize() override;
  Status set_fullscreen(bool fullscreen) override;
  Status set_decorations(bool decorated) override;
  Status set_position(int x, int y) override;
  Status set_size(int width, int height) override;
  Status start_dragging() override;
  Status close() override;
  void run_script(const std::string& script) override;

  // Test controls, guarded so that worker threads may call the window.
  void fail(const std::string& operation, const std::string& error);  // "hide", "is_visible", ...
  void set_visible(bool v);
  void set_minimized(bool v);
  void set_maximized(bool v);
  void set_fullscreen_state(bool v);
  void set_geometry(WindowGeometry g);
  void set_monitors(std::vector<WindowGeometry> areas);
  // Runs after each hide that succeeded, as the window manager's answer to it.
  void on_hide(std::function<void()> hook);
  bool always_on_top() const;
  bool decorated() const;
  std::vector<std::string> calls() const;
  std::vector<std::string> scripts() const;

 private:
  Status step(const std::string& operation);
  std::string label_;
  mutable std::mutex mutex_;
  bool visible_ = true, minimized_ = false, maximized_ = false, focused_ = false, on_top_ = false;
  bool fullscreen_ = false, decorated_ = false;
  WindowGeometry geometry_{0, 0, 800, 600};
  std::vector<WindowGeometry> monitors_{{0, 0, 1280, 800}};
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  std::vector<std::string> scripts_;
  std::function<void()> on_hide_;
};

class FakeTray final : public Tray {
 public:
  Result<MenuItem> make_item(const std::string& id, const std::string& text, bool enabled,
                             const std::string& accelerator) override;
  Result<int> make_menu(const std::vector<MenuItem>& items) override;
  Status create_icon(const RgbaImage& image, const SymbolicIcon& symbolic, int menu,
                     std::function<void(const std::string&)> on_menu) override;

  std::string fail_item;  // id whose make_item fails
  bool fail_menu = false, fail_icon = false;
  std::vector<MenuItem> items;
  RgbaImage icon;
  SymbolicIcon symbolic_icon;
  std::function<void(const std::string&)> on_menu;
};

class FakeHotKeys final : public HotKeys {
 public:
  void set_handler(ShortcutHandler h) override { handler = std::move(h); }
  Status register_shortcut(const std::string& shortcut) override;
  void press(const std::string& shortcut, std::optional<std::chrono::milliseconds> at = {}) {
    if (handler) handler(shortcut, ShortcutState::Pressed, at);
  }

  std::set<std::string> taken;  // shortcuts another program holds
  std::vector<std::string> registered;
  ShortcutHandler handler;
};

class FakeDeepLinks final : public DeepLinks {
 public:
  Result<std::optional<std::vector<std::string>>> current() override { return start_links; }
  void on_open_url(std::function<void(const std::string&)> l) override { listener = std::move(l); }
  // Records the arguments and hands their links to the listener, as the Linux backend does.
  void handle_cli_arguments(const std::vector<std::string>& args) override {
    cli_arguments.push_back(args);
    auto links = links_in_arguments(args, schemes);
    if (!links.empty() && listener) listener(nlohmann::json(links).dump());
  }

  std::optional<std::vector<std::string>> start_links;
  std::vector<std::string> schemes{"quillbox"};
  std::vector<std::vector<std::string>> cli_arguments;
  std::function<void(const std::string&)> listener;
};

class FakeWindowState final : public WindowStateStore {
 public:
  Status save(std::uint32_t flags) override;
  Status restore(Window& window, std::uint32_t flags) override;
  std::string fail_save, fail_restore;
  std::vector<std::uint32_t> saves, restores;
};

// Records the paste keystrokes it was asked for; fails on demand. What has the focus is another
// program's window of class "fake-target" unless a test sets a script of answers: each query takes
// the next one, the last one stays. Safe from worker threads.
class FakeKeySender final : public KeySender {
 public:
  std::string_view name() const override { return "FakeKeys"; }
  Result<FocusedWindow> focused_window() override;
  Status send() override;
  int process_of(const FocusedWindow& target) override;
  void remember_focus() override;
  Status give_focus_back() override;
  std::uint64_t last_active_window() override;
  Status activate(std::uint64_t window) override;

  void fail(std::string error);
  // What last_active_window answers; an activation fails with `activate_error`.
  void set_active(std::uint64_t window, std::string activate_error = {});
  // What process_of answers (0 at first: unknown), and how often it was asked.
  void set_process(int pid);
  int process_queries() const;
  std::vector<std::uint64_t> activations() const;
  void set_focus(std::vector<Result<FocusedWindow>> answers);
  int sent() const;
  int focus_queries() const;
  // Called by each remember_focus and give_focus_back, on the caller's thread.
  std::function<void()> on_remember_focus, on_give_focus_back;
  // Waits until `count` keystrokes were asked for; answers false after the time-out.
  bool wait_for(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int sent_ = 0;
  std::string failure_;
  std::vector<Result<FocusedWindow>> focus_{FocusedWindow{FocusedWindow::Kind::Other, "fake-target", "Fake-target"}};
  std::size_t focus_at_ = 0;
  int focus_queries_ = 0;
  std::uint64_t active_ = 0;
  int process_ = 0, process_queries_ = 0;
  std::string activate_error_;
  std::vector<std::uint64_t> activations_;
};

class FakeBackend final : public Backend {
 public:
  EventLoop& loop() override { return loop_; }
  Result<std::shared_ptr<Window>> create_window(App& app, const MainWindowConfig& config) override;
  void provide_services(App& app, Services& services) override;
  int run_loop() override;
  void on_termination_signal(std::function<void(const std::string&)> handler) override {
    termination_handler = std::move(handler);
  }

  FakeLoop& fake_loop() { return loop_; }
  std::shared_ptr<FakeWindow> window(const std::string& label) const;

  bool create_windows = true;
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeHotKeys> hot_keys = std::make_shared<FakeHotKeys>();
  std::shared_ptr<FakeDeepLinks> deep_links = std::make_shared<FakeDeepLinks>();
  std::shared_ptr<FakeWindowState> window_state = std::make_shared<FakeWindowState>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeNotifier> notifications = std::make_shared<FakeNotifier>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeKeySender> key_sender = std::make_shared<FakeKeySender>();
  // What a test calls to send the process a termination signal.
  std::function<void(const std::string&)> termination_handler;

 private:
  FakeLoop loop_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
};

// A context with the main window and no assets, for tests.
AppContext test_context();

// Sends the host's log to a file of its own while it lives (standard output off), and reads it back.
class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  // "INFO message", one per line, in the order written.
  std::vector<std::string> messages() const;
  bool has(log::Level level, const std::string& message) const;
  int count(const std::string& message) const;
  // Waits until the message was logged (by a worker thread); answers false after the time-out.
  bool wait_for(const std::string& message, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::filesystem::path file_;
};

}  // namespace qb::testing
