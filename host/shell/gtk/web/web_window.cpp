#include "gtk/web/web_window.h"

#include <cstdlib>

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
// Xlib names a macro Status; ours is a type.
#undef Status

#include "ground/log.h"
#include "ground/own_environment.h"
#include "app/page_scripts.h"
#include "gtk/web/bridge_scheme.h"

namespace qb::gtk {
namespace {

// The script-message channel through which the page takes an answer that waits in the handoff.
constexpr const char* kHandoffChannel = "quillboxAnswer";
// The channel through which the page's own script takes its page id at document start.
constexpr const char* kPageIdChannel = "quillboxPage";

// The X server's time now, made the window's user time, for its activation. A window manager that
// prevents focus stealing (xfwm4) grants an activation only with a time no older than the user's last
// action in the window that has the focus; GDK's own is the last input event GTK saw, which for a
// window shown by a grabbed hot key, a tray menu or a second start is older than the keys the user
// pressed since in another window. The show always answers the user's request.
guint32 user_time_now(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return GDK_CURRENT_TIME;
  const guint32 now = gdk_x11_get_server_time(gdk);
  gdk_x11_window_set_user_time(gdk, now);
  return now;
}

}  // namespace

template <class F>
auto WebWindow::on_main(F&& work) {
  return app_.loop().post_and_wait(std::forward<F>(work));
}

Result<std::shared_ptr<WebWindow>> WebWindow::create(App& app, const MainWindowConfig& config) {
  std::shared_ptr<WebWindow> window(new WebWindow(app, config.label));
  Status built = window->build(config);
  if (!built.ok()) return make_error(built.error());
  app.events().attach_page(config.label, window.get());
  return window;
}

WebWindow::~WebWindow() {
  if (reload_source_) g_source_remove(reload_source_);
  returned_keys_.reset();
  free_memory_.reset();
  if (window_) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
    gtk_widget_destroy(window_);
  }
}

void WebWindow::add_host_script(WebKitUserContentManager* content) {
  std::string script = page_host_script(app_.context(), opaque_);
  std::string allow = std::string(kOwnOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

// Translucency needs the web view's own compositing; an opaque window is painted cheaper without it
// (a third of the CPU time per change and less memory in the web process, measured on Xvfb).
// Seen with WebKitGTK 2.50.6. Goes when the composited road costs an opaque window no more: the
// capture benchmark (tests/bench/capture.mjs) on a screen without a compositor shows it.
void WebWindow::apply_compositing_mode() {
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_hardware_acceleration_policy(
      settings, opaque_ ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : composited_policy_);
}

void WebWindow::on_composited_changed(GdkScreen* screen, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  bool opaque = !w->translucent_ || !gdk_screen_is_composited(screen);
  if (opaque == w->opaque_) return;
  w->opaque_ = opaque;
  log::info("[WINDOW] Screen compositing {}: the window is drawn {}", opaque ? "stopped" : "started",
            opaque ? "opaque" : "translucent");
  w->apply_compositing_mode();
  // The page now, and every page loaded later.
  w->run_script(page_opacity_script(opaque));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w->web_view_);
  webkit_user_content_manager_remove_all_scripts(content);
  w->add_host_script(content);
}

Status WebWindow::build(const MainWindowConfig& config) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window_);
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(config.min_width);
  hints.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_accept_focus(gw, config.focusable);
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (config.transparent) {
    // The RGBA visual stays even on a screen without a compositor, so that one started later
    // shows the translucency again.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
  }
  translucent_ = config.transparent;
  opaque_ = !translucent_ || !gdk_screen_is_composited(screen);
  const RgbaImage& icon = app_.context().default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                           icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(gw, pixbuf);
  }

  const AppPaths& paths = app_.paths();
  std::string data_dir = (paths.data / "webview").string();
  std::string cache_dir = (paths.data / "webview-cache").string();
  g_autoptr(WebKitWebsiteDataManager) data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  // One local page: the engine's memory cache would keep every image the page stopped drawing
  // (a thumbnail per entry that left the history) with its decoded pixels, some 25 MiB after a
  // few hundred images copied; the page keeps what it needs itself.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  FreeMemoryReturner::use_extension(web_context_);

  register_page_schemes(web_context_, app_,
                        {[this] { return web_view_; }, label_, &handoff_, [this] { note_page_activity(); }});

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string signal = std::string("script-message-with-reply-received::") + kHandoffChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_handoff_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandoffChannel, nullptr);
  std::string page_signal = std::string("script-message-with-reply-received::") + kPageIdChannel;
  g_signal_connect(content, page_signal.c_str(), G_CALLBACK(on_page_id_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kPageIdChannel, nullptr);
  add_host_script(content);

  bool automation = automation_enabled();
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                           "user-content-manager", content, "is-controlled-by-automation",
                                           automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  composited_policy_ = webkit_settings_get_hardware_acceleration_policy(settings);
  apply_compositing_mode();
  const char* devtools = std::getenv("QUILLBOX_DEVTOOLS");
  webkit_settings_set_enable_developer_extras(settings, devtools && std::string(devtools) == "1");
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (config.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view_, &clear);
  }

  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_page_process_ended), this);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);

  returned_keys_ = std::make_unique<ReturnedKeys>(GTK_WIDGET(web_view_));
  free_memory_ = std::make_unique<FreeMemoryReturner>(web_view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  page_url_ = std::string(kOwnOrigin) + "/" + config.url;
  webkit_web_view_load_uri(web_view_, page_url_.c_str());
  gtk_widget_show(GTK_WIDGET(web_view_));
  if (config.visible) {
    gtk_widget_show(window_);
    if (config.focus) gtk_window_present(gw);
  } else {
    gtk_widget_realize(window_);
  }
  return ok_status();
}

Result<bool> WebWindow::is_visible() {
  return on_main([this]() -> Result<bool> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !gtk_widget_get_realized(window_)) return false;
    if (!GDK_IS_X11_WINDOW(gdk)) return static_cast<bool>(gdk_window_is_viewable(gdk));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    XWindowAttributes attributes{};
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
    int status = XGetWindowAttributes(display, GDK_WINDOW_XID(gdk), &attributes);
    if (gdk_x11_display_error_trap_pop(gdk_window_get_display(gdk)) != 0 || status == 0)
      return make_error("failed to read the window's map state");
    return attributes.map_state == IsViewable;
  });
}

Result<bool> WebWindow::is_minimized() {
  return on_main([this]() -> Result<bool> { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

Result<bool> WebWindow::is_maximized() {
  return on_main([this]() -> Result<bool> { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; });
}

Result<bool> WebWindow::is_focused() {
  return on_main([this]() -> Result<bool> { return gtk_window_has_toplevel_focus(GTK_WINDOW(window_)) != FALSE; });
}

Result<bool> WebWindow::is_fullscreen() {
  return on_main([this]() -> Result<bool> { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}

Result<bool> WebWindow::is_decorated() {
  return on_main([this]() -> Result<bool> { return gtk_window_get_decorated(GTK_WINDOW(window_)) != FALSE; });
}

Result<WindowGeometry> WebWindow::geometry() {
  return on_main([this]() -> Result<WindowGeometry> {
    WindowGeometry g;
    gtk_window_get_position(GTK_WINDOW(window_), &g.x, &g.y);
    gtk_window_get_size(GTK_WINDOW(window_), &g.width, &g.height);
    return g;
  });
}

Result<std::vector<WindowGeometry>> WebWindow::monitors() {
  return on_main([this]() -> Result<std::vector<WindowGeometry>> {
    GdkDisplay* display = gtk_widget_get_display(window_);
    std::vector<WindowGeometry> areas;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkRectangle r;
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
      areas.push_back({r.x, r.y, r.width, r.height});
    }
    if (areas.empty()) return make_error("the display reports no monitor");
    return areas;
  });
}

Status WebWindow::show() {
  return on_main([this]() -> Status {
    // Its own reference point with the north-west gravity is the frame's corner, as the hide read it:
    // the frame's extents count once.
    put_back();
    // On the desktop the person is on: a window left open on another one would only be marked as
    // demanding attention there (a managed window is moved through the window manager, one not
    // mapped gets the desktop to be mapped on).
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) gdk_x11_window_move_to_current_desktop(gdk);
    // On X11 a plain show leaves an iconified window iconified: present brings it back.
    gtk_widget_show(window_);
    gtk_window_present_with_time(GTK_WINDOW(window_), user_time_now(window_));
    // Asked for by the user (alt+v, the tray, a start from the menu): a page given up is tried again.
    bring_page_back("the window was asked for");
    return ok_status();
  });
}

Status WebWindow::hide() {
  return on_main([this]() -> Status {
    if (gtk_widget_get_visible(window_)) {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      // A move the window manager has not carried out yet (a hide just after the start's restore) is where it belongs.
      hidden_at_ = moving_ ? moving_->to : std::pair{x, y};
    }
    moving_.reset();
    focus_when_mapped_ = false;
    gtk_widget_hide(window_);
    gdk_display_flush(gtk_widget_get_display(window_));
    return ok_status();
  });
}

Status WebWindow::set_focus() {
  return on_main([this]() -> Status {
    put_back();
    gtk_window_present_with_time(GTK_WINDOW(window_), user_time_now(window_));
    gtk_widget_grab_focus(GTK_WIDGET(web_view_));
    take_focus();
    return ok_status();
  });
}

void WebWindow::take_focus() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  // A window manager that names the active window gives the focus on the present above; twm and no
  // window manager at all give it to nobody, or only to the window under the pointer.
  if (gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk), gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
    return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  XWindowAttributes attributes{};
  gdk_x11_display_error_trap_push(display);
  const bool viewable = XGetWindowAttributes(x, GDK_WINDOW_XID(gdk), &attributes) && attributes.map_state == IsViewable;
  // The focus goes back to the pointer's window if this one goes away before the pick gives it back.
  if (viewable) XSetInputFocus(x, GDK_WINDOW_XID(gdk), RevertToPointerRoot, gdk_x11_get_server_time(gdk));
  gdk_x11_display_error_trap_pop_ignored(display);
  focus_when_mapped_ = !viewable;
}

gboolean WebWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->focus_when_mapped_) w->take_focus();
  return FALSE;
}

Status WebWindow::set_always_on_top(bool on_top) {
  return on_main([this, on_top]() -> Status {
    gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
    return ok_status();
  });
}

Status WebWindow::unminimize() {
  return on_main([this]() -> Status {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return ok_status();
  });
}

Status WebWindow::minimize() {
  return on_main([this]() -> Status {
    gtk_window_iconify(GTK_WINDOW(window_));
    return ok_status();
  });
}

Status WebWindow::toggle_maximize() {
  return on_main([this]() -> Status {
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
    else gtk_window_maximize(GTK_WINDOW(window_));
    return ok_status();
  });
}

Status WebWindow::maximize() {
  return on_main([this]() -> Status {
    gtk_window_maximize(GTK_WINDOW(window_));
    return ok_status();
  });
}

Status WebWindow::set_fullscreen(bool fullscreen) {
  return on_main([this, fullscreen]() -> Status {
    if (fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
    else gtk_window_unfullscreen(GTK_WINDOW(window_));
    return ok_status();
  });
}

Status WebWindow::set_decorations(bool decorated) {
  return on_main([this, decorated]() -> Status {
    gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
    return ok_status();
  });
}

Status WebWindow::set_position(int x, int y) {
  return on_main([this, x, y]() -> Status {
    hidden_at_.reset();  // an explicit move wins over the place of the last hide
    if (gtk_widget_get_visible(window_)) {
      int from_x = 0, from_y = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &from_x, &from_y);
      moving_ = Move{{from_x, from_y}, {x, y}};
    }
    gtk_window_move(GTK_WINDOW(window_), x, y);
    return ok_status();
  });
}

Status WebWindow::set_size(int width, int height) {
  if (width <= 0 || height <= 0) return make_error("a window size must be positive");
  return on_main([this, width, height]() -> Status {
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    return ok_status();
  });
}

Status WebWindow::start_dragging() {
  return on_main([this]() -> Status {
    gtk_window_begin_move_drag(GTK_WINDOW(window_), press_button_, press_x_, press_y_, press_time_);
    return ok_status();
  });
}

Status WebWindow::close() {
  return on_main([this]() -> Status {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    return ok_status();
  });
}

void WebWindow::run_script(const std::string& script) {
  // Only pages of the program's own origin receive host events.
  if (origin_of(webkit_web_view_get_uri(web_view_)) != kOwnOrigin) return;
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  bool prevented = false;
  WindowEvent event{w->label_, WindowEvent::Kind::CloseRequested};
  event.prevent_close = [&prevented] { prevented = true; };
  w->app_.handle_window_event(event);
  if (prevented) return TRUE;
  gtk_widget_hide(w->window_);
  return TRUE;  // the window object lives as long as the process
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->has_focus_ = true;
  w->app_.handle_window_event(WindowEvent{w->label_, WindowEvent::Kind::Focused});
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->has_focus_ = false;
  w->app_.handle_window_event(WindowEvent{w->label_, WindowEvent::Kind::Blurred});
  return FALSE;
}

void WebWindow::put_back() {
  if (hidden_at_ && !gtk_widget_get_visible(window_))
    gtk_window_move(GTK_WINDOW(window_), hidden_at_->first, hidden_at_->second);
  hidden_at_.reset();
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->moving_ && std::pair{event->x, event->y} != w->moving_->from) w->moving_.reset();
  if (event->width != w->width_ || event->height != w->height_) {
    w->width_ = event->width;
    w->height_ = event->height;
    WindowEvent resized{w->label_, WindowEvent::Kind::Resized, event->width, event->height};
    w->app_.handle_window_event(resized);
  }
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->state_ = event->new_window_state;
  if (event->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) {
    // GTK sends no resize for a minimized or hidden window; tell the page all the same.
    WindowEvent resized{w->label_, WindowEvent::Kind::Resized, w->width_, w->height_};
    w->app_.handle_window_event(resized);
  }
  return FALSE;
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->press_button_ = static_cast<int>(event->button);
  w->press_x_ = static_cast<int>(event->x_root);
  w->press_y_ = static_cast<int>(event->y_root);
  w->press_time_ = event->time;
  return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The main frame never leaves the program's own origin: host commands are not checked.
  if (origin_of(uri) != kOwnOrigin) {
    log::warn("[WINDOW] Refused navigation of the main window away from the application");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (event == WEBKIT_LOAD_FINISHED) w->page_loaded_ = true;
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->handoff_.drop_all();
    w->app_.events().page_reset(w->label_);
    // The new document's calls begin their own order; the old document's are refused from now on.
    // The commit reaches the host before the new document's scripts run, so its script asks after this.
    w->app_.bridge().begin_page();
  }
}

gboolean WebWindow::on_page_id_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // The page's own script asks first, at document start; any later ask (page code, another frame) is
  // refused.
  std::optional<std::string> id;
  if (origin_of(webkit_web_view_get_uri(w->web_view_)) == kOwnOrigin) id = w->app_.bridge().take_page_id();
  if (!id) {
    webkit_script_message_reply_return_error_message(reply, "no page id");
    return TRUE;
  }
  g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(value), id->c_str());
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

gboolean WebWindow::on_handoff_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Every frame sees the channel; answers go only to a page of the program's own origin that holds a
  // token, which only the scheme's response to its own call carried.
  if (origin_of(webkit_web_view_get_uri(w->web_view_)) != kOwnOrigin || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "no such answer");
    return TRUE;
  }
  g_autofree char* token = jsc_value_to_string(value);
  auto text = w->handoff_.take(token ? token : "");
  if (!text) {
    webkit_script_message_reply_return_error_message(reply, "no such answer");
    return TRUE;
  }
  auto* owned = new std::string(std::move(*text));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                       [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  g_autoptr(JSCValue) answer = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

void WebWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Quillbox");
  webkit_application_info_set_version(info, 0, 0, 8);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* WebWindow::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<WebWindow*>(self)->web_view_;
}

}  // namespace qb::gtk
