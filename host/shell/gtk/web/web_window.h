#pragma once
// The main window: a frameless, transparent GtkWindow filled by a WebKit web view that shows the
// program's own pages and reaches the host through the command bridge.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app.h"
#include "gtk/web/page_reloads.h"
#include "services/window.h"
#include "gtk/web/free_memory.h"
#include "gtk/web/returned_keys.h"

namespace qb::gtk {

class WebWindow final : public Window, public PageSink, public std::enable_shared_from_this<WebWindow> {
 public:
  static Result<std::shared_ptr<WebWindow>> create(App& app, const MainWindowConfig& config);
  ~WebWindow() override;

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

  GtkWidget* widget() const { return window_; }
  AnswerHandoff& handoff() { return handoff_; }
  // Each of the page's calls: free memory is given back once the page has been quiet a while.
  void note_page_activity() {
    if (free_memory_) free_memory_->note_activity();
  }
  WebKitWebView* web_view() const { return web_view_; }

 private:
  WebWindow(App& app, std::string label) : app_(app), label_(std::move(label)) {}
  Status build(const MainWindowConfig& config);
  template <class F>
  auto on_main(F&& work);

  void add_host_script(WebKitUserContentManager* content);
  void apply_compositing_mode();
  // Main thread: a hidden window goes back where its hide found it before it is mapped again.
  void put_back();

  static void on_composited_changed(GdkScreen* screen, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  // Where no window manager gives the focus: takes it, or once mapped when it is not yet.
  void take_focus();
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  // The page process's ends and reloads (page_process.cpp).
  static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  // Main thread. A page given up rests until `retry` has passed or the window is asked for.
  void give_up_page(std::chrono::milliseconds retry);
  void bring_page_back(const char* why);
  static gboolean on_handoff_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static gboolean on_page_id_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  App& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  std::string page_url_;
  // Whether the page of the current process finished loading; the pending load after its end (or the
  // try after a rest).
  bool page_loaded_ = false;
  guint reload_source_ = 0;
  PageReloads reloads_;
  int width_ = 0, height_ = 0;
  // Where the window was when it was last hidden: a window manager places a window mapped again as if
  // it were new (openbox: anywhere its placement puts it), so a show puts it back there first.
  std::optional<std::pair<int, int>> hidden_at_;
  // A move asked for while shown, until the window is seen to leave where it was.
  struct Move {
    std::pair<int, int> from, to;
  };
  std::optional<Move> moving_;
  bool has_focus_ = false;
  bool focus_when_mapped_ = false;
  // Translucent by configuration; drawn opaque while the screen has no compositing manager.
  bool translucent_ = false, opaque_ = false;
  WebKitHardwareAccelerationPolicy composited_policy_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  AnswerHandoff handoff_;
  std::unique_ptr<ReturnedKeys> returned_keys_;
  std::unique_ptr<FreeMemoryReturner> free_memory_;
  // The last press on the page, for start_dragging.
  int press_button_ = 1, press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
};

}  // namespace qb::gtk
