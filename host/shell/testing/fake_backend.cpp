#include "testing/fake_backend.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "bridge/acl.h"

namespace qb::testing {

void FakeLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_all();
}

bool FakeLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    run_pending();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
  }
}

void FakeLoop::post_after(std::chrono::milliseconds, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  delayed_.push_back(std::move(work));
}

int FakeLoop::run_delayed() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    due.swap(delayed_);
  }
  for (auto& work : due) work();
  return static_cast<int>(due.size()) + run_pending();
}

void FakeLoop::quit(int exit_code) {
  quit_ = true;
  exit_code_ = exit_code;
}

int FakeLoop::run_pending() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

Status FakeWindow::step(const std::string& operation) {
  calls_.push_back(operation);
  auto it = failures_.find(operation);
  if (it != failures_.end()) return make_error(it->second);
  return ok_status();
}

#define QB_FAKE_QUERY(name, member)                       \
  Result<bool> FakeWindow::name() {                       \
    std::lock_guard lock(mutex_);                         \
    Status s = step(#name);                               \
    if (!s.ok()) return make_error(s.error());            \
    return member;                                        \
  }
QB_FAKE_QUERY(is_visible, visible_)
QB_FAKE_QUERY(is_minimized, minimized_)
QB_FAKE_QUERY(is_maximized, maximized_)
QB_FAKE_QUERY(is_focused, focused_)
QB_FAKE_QUERY(is_fullscreen, fullscreen_)
QB_FAKE_QUERY(is_decorated, decorated_)
#undef QB_FAKE_QUERY

Status FakeWindow::show() {
  std::lock_guard lock(mutex_);
  Status s = step("show");
  if (s.ok()) visible_ = true;
  return s;
}

Status FakeWindow::hide() {
  std::function<void()> hook;
  Status s = ok_status();
  {
    std::lock_guard lock(mutex_);
    s = step("hide");
    if (s.ok()) visible_ = false, focused_ = false, hook = on_hide_;
  }
  if (hook) hook();
  return s;
}

void FakeWindow::on_hide(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_hide_ = std::move(hook);
}

Status FakeWindow::set_focus() {
  std::lock_guard lock(mutex_);
  Status s = step("set_focus");
  if (s.ok()) focused_ = true;
  return s;
}

Status FakeWindow::set_always_on_top(bool on_top) {
  std::lock_guard lock(mutex_);
  Status s = step(on_top ? "set_always_on_top(true)" : "set_always_on_top(false)");
  if (s.ok()) on_top_ = on_top;
  return s;
}

Status FakeWindow::unminimize() {
  std::lock_guard lock(mutex_);
  Status s = step("unminimize");
  if (s.ok()) minimized_ = false;
  return s;
}

Status FakeWindow::minimize() {
  std::lock_guard lock(mutex_);
  Status s = step("minimize");
  if (s.ok()) minimized_ = true;
  return s;
}

Status FakeWindow::toggle_maximize() {
  std::lock_guard lock(mutex_);
  Status s = step("toggle_maximize");
  if (s.ok()) maximized_ = !maximized_;
  return s;
}

Result<WindowGeometry> FakeWindow::geometry() {
  std::lock_guard lock(mutex_);
  Status s = step("geometry");
  if (!s.ok()) return make_error(s.error());
  return geometry_;
}

Result<std::vector<WindowGeometry>> FakeWindow::monitors() {
  std::lock_guard lock(mutex_);
  Status s = step("monitors");
  if (!s.ok()) return make_error(s.error());
  return monitors_;
}

Status FakeWindow::maximize() {
  std::lock_guard lock(mutex_);
  Status s = step("maximize");
  if (s.ok()) maximized_ = true;
  return s;
}

Status FakeWindow::set_fullscreen(bool fullscreen) {
  std::lock_guard lock(mutex_);
  Status s = step(fullscreen ? "set_fullscreen(true)" : "set_fullscreen(false)");
  if (s.ok()) fullscreen_ = fullscreen;
  return s;
}

Status FakeWindow::set_decorations(bool decorated) {
  std::lock_guard lock(mutex_);
  Status s = step(decorated ? "set_decorations(true)" : "set_decorations(false)");
  if (s.ok()) decorated_ = decorated;
  return s;
}

Status FakeWindow::set_position(int x, int y) {
  std::lock_guard lock(mutex_);
  Status s = step("set_position(" + std::to_string(x) + "," + std::to_string(y) + ")");
  if (s.ok()) geometry_.x = x, geometry_.y = y;
  return s;
}

Status FakeWindow::set_size(int width, int height) {
  std::lock_guard lock(mutex_);
  Status s = step("set_size(" + std::to_string(width) + "," + std::to_string(height) + ")");
  if (s.ok()) geometry_.width = width, geometry_.height = height;
  return s;
}

Status FakeWindow::start_dragging() {
  std::lock_guard lock(mutex_);
  return step("start_dragging");
}

Status FakeWindow::close() {
  std::lock_guard lock(mutex_);
  return step("close");
}

void FakeWindow::run_script(const std::string& script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(script);
}

void FakeWindow::fail(const std::string& operation, const std::string& error) {
  std::lock_guard lock(mutex_);
  failures_[operation] = error;
}

void FakeWindow::set_visible(bool v) {
  std::lock_guard lock(mutex_);
  visible_ = v;
}

void FakeWindow::set_minimized(bool v) {
  std::lock_guard lock(mutex_);
  minimized_ = v;
}

void FakeWindow::set_maximized(bool v) {
  std::lock_guard lock(mutex_);
  maximized_ = v;
}

void FakeWindow::set_fullscreen_state(bool v) {
  std::lock_guard lock(mutex_);
  fullscreen_ = v;
}

void FakeWindow::set_geometry(WindowGeometry g) {
  std::lock_guard lock(mutex_);
  geometry_ = g;
}

void FakeWindow::set_monitors(std::vector<WindowGeometry> areas) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(areas);
}

bool FakeWindow::decorated() const {
  std::lock_guard lock(mutex_);
  return decorated_;
}

bool FakeWindow::always_on_top() const {
  std::lock_guard lock(mutex_);
  return on_top_;
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

Result<MenuItem> FakeTray::make_item(const std::string& id, const std::string& text, bool enabled,
                                     const std::string& accelerator) {
  if (id == fail_item) return make_error("cannot create menu item " + id);
  return MenuItem{id, text, enabled, accelerator};
}

Result<int> FakeTray::make_menu(const std::vector<MenuItem>& menu_items) {
  if (fail_menu) return make_error("cannot build menu");
  items = menu_items;
  return 0;
}

Status FakeTray::create_icon(const RgbaImage& image, const SymbolicIcon& symbolic, int,
                             std::function<void(const std::string&)> handler) {
  if (fail_icon) return make_error("cannot create tray icon");
  icon = image;
  symbolic_icon = symbolic;
  on_menu = std::move(handler);
  return ok_status();
}

Status FakeHotKeys::register_shortcut(const std::string& shortcut) {
  if (taken.count(shortcut)) return make_error("HotKey already registered: " + shortcut);
  registered.push_back(shortcut);
  return ok_status();
}

Status FakeWindowState::save(std::uint32_t flags) {
  saves.push_back(flags);
  if (!fail_save.empty()) return make_error(fail_save);
  return ok_status();
}

Status FakeWindowState::restore(Window&, std::uint32_t flags) {
  restores.push_back(flags);
  if (!fail_restore.empty()) return make_error(fail_restore);
  return ok_status();
}

Result<FocusedWindow> FakeKeySender::focused_window() {
  std::lock_guard lock(mutex_);
  ++focus_queries_;
  if (focus_.empty()) return FocusedWindow{};
  const Result<FocusedWindow>& answer = focus_[std::min(focus_at_, focus_.size() - 1)];
  ++focus_at_;
  return answer;
}

Status FakeKeySender::send() {
  std::lock_guard lock(mutex_);
  ++sent_;
  changed_.notify_all();
  if (!failure_.empty()) return make_error(failure_);
  return ok_status();
}

int FakeKeySender::process_of(const FocusedWindow&) {
  std::lock_guard lock(mutex_);
  ++process_queries_;
  return process_;
}

void FakeKeySender::set_process(int pid) {
  std::lock_guard lock(mutex_);
  process_ = pid;
}

int FakeKeySender::process_queries() const {
  std::lock_guard lock(mutex_);
  return process_queries_;
}

void FakeKeySender::remember_focus() {
  if (on_remember_focus) on_remember_focus();
}

Status FakeKeySender::give_focus_back() {
  if (on_give_focus_back) on_give_focus_back();
  return ok_status();
}

std::uint64_t FakeKeySender::last_active_window() {
  std::lock_guard lock(mutex_);
  return active_;
}

Status FakeKeySender::activate(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  activations_.push_back(window);
  if (!activate_error_.empty()) return make_error(activate_error_);
  return ok_status();
}

void FakeKeySender::set_active(std::uint64_t window, std::string activate_error) {
  std::lock_guard lock(mutex_);
  active_ = window;
  activate_error_ = std::move(activate_error);
}

std::vector<std::uint64_t> FakeKeySender::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

void FakeKeySender::fail(std::string error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void FakeKeySender::set_focus(std::vector<Result<FocusedWindow>> answers) {
  std::lock_guard lock(mutex_);
  focus_ = std::move(answers);
  focus_at_ = 0;
}

int FakeKeySender::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

int FakeKeySender::focus_queries() const {
  std::lock_guard lock(mutex_);
  return focus_queries_;
}

bool FakeKeySender::wait_for(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sent_ >= count; });
}

Result<std::shared_ptr<Window>> FakeBackend::create_window(App& app, const MainWindowConfig& config) {
  if (!create_windows) return make_error("no windows in this test");
  auto window = std::make_shared<FakeWindow>(config.label);
  window->set_visible(config.visible);
  windows_[config.label] = window;
  app.events().attach_page(config.label, window.get());
  return std::static_pointer_cast<Window>(window);
}

void FakeBackend::provide_services(App&, Services& services) {
  services.tray = tray;
  services.hot_keys = hot_keys;
  services.deep_links = deep_links;
  services.window_state = window_state;
  services.dialogs = dialogs;
  services.notifications = notifications;
  services.opener = opener;
  services.clipboard = clipboard;
  services.key_sender = key_sender;
}

int FakeBackend::run_loop() {
  loop_.run_pending();
  return loop_.exit_code();
}

std::shared_ptr<FakeWindow> FakeBackend::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

AppContext test_context() {
  AppContext context;
  context.identity = {"Quillbox", "0.0.8", "com.quillbox.clipboardapp"};
  MainWindowConfig main;
  main.title = "Quillbox";
  context.windows.push_back(main);
  context.permissions = program_permission_tables();
  context.deep_link.desktop_schemes = {"quillbox"};
  return context;
}

LogCapture::LogCapture() {
  static std::atomic<int> serial{0};
  file_ = std::filesystem::temp_directory_path() /
          ("quillbox-log-capture-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".log");
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  log::set_stdout(false);
  log::open_file(file_);
}

LogCapture::~LogCapture() {
  log::close_file();
  log::set_stdout(true);
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::vector<Line> out;
  std::ifstream in(file_, std::ios::binary);
  std::string text;
  while (std::getline(in, text)) {
    // "[date][time][LEVEL][target] message"
    std::size_t level_start = text.find("][", text.find("][") + 2);
    if (level_start == std::string::npos) continue;
    level_start += 2;
    std::size_t level_end = text.find(']', level_start);
    std::size_t target_end = text.find("] ", level_end + 2);
    if (level_end == std::string::npos || target_end == std::string::npos) continue;
    std::string level = text.substr(level_start, level_end - level_start);
    Line line{log::Level::Info, text.substr(level_end + 2, target_end - level_end - 2), text.substr(target_end + 2)};
    for (auto l : {log::Level::Error, log::Level::Warn, log::Level::Info, log::Level::Debug, log::Level::Trace})
      if (log::level_name(l) == level) line.level = l;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) out.push_back(std::string(log::level_name(line.level)) + " " + line.message);
  return out;
}

bool LogCapture::has(log::Level level, const std::string& message) const {
  for (const auto& line : lines())
    if (line.level == level && line.message == message) return true;
  return false;
}

int LogCapture::count(const std::string& message) const {
  int n = 0;
  for (const auto& line : lines()) n += line.message == message;
  return n;
}

bool LogCapture::wait_for(const std::string& message, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count(message) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qb::testing
