#include "fake_backend.h"

#include "acl.h"

namespace qb::testing {

void FakeLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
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
#undef QB_FAKE_QUERY

Status FakeWindow::show() {
  std::lock_guard lock(mutex_);
  Status s = step("show");
  if (s.ok()) visible_ = true;
  return s;
}

Status FakeWindow::hide() {
  std::lock_guard lock(mutex_);
  Status s = step("hide");
  if (s.ok()) visible_ = false, focused_ = false;
  return s;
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

Status FakeTray::create_icon(const RgbaImage& image, int, std::function<void(const std::string&)> handler) {
  if (fail_icon) return make_error("cannot create tray icon");
  icon = image;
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
  return context;
}

}  // namespace qb::testing
