#include "gtk/x11/key_sender_xtest.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/res.h>
// Xlib names a macro Status; ours is a type.
#undef Status

#include <fmt/format.h>

#include "ground/log.h"
#include "services/os_info.h"

namespace qb::gtk {
namespace {

// How long a borrowed key code keeps its key after the last keystroke on it: the receiver reads the
// key with the map it holds when it handles the event, which on a loaded machine may be late.
constexpr guint kBorrowedKeyHoldMs = 3000;

using Borrowed = XTestKeySender::Borrowed;

void give_back(Display* display, Borrowed& borrowed) {
  if (!borrowed.keycode) return;
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(display, borrowed.keycode, 1, &none, 1);
  XFlush(display);
  log::info("[NATIVE_PASTE] Key code {} is spare again", static_cast<int>(borrowed.keycode));
  if (borrowed.timer) g_source_remove(borrowed.timer);
  borrowed = {};
}

// The key code that types `keysym`: the map's own, else a key code without any symbol, mapped to it
// until kBorrowedKeyHoldMs after the last use. 0 when the map has neither.
KeyCode key_for(Display* display, KeySym keysym, Borrowed& borrowed) {
  if (borrowed.keycode && borrowed.keysym == keysym) return borrowed.keycode;
  if (KeyCode own = XKeysymToKeycode(display, keysym)) return own;
  give_back(display, borrowed);
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  if (!map) return 0;
  KeyCode spare = 0;
  for (int code = max; code >= min && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < per && empty; ++i) empty = map[(code - min) * per + i] == NoSymbol;
    if (empty) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  if (!spare) return 0;
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(keysym, &lower, &upper);
  KeySym syms[2] = {lower, upper};
  XChangeKeyboardMapping(display, spare, 2, syms, 1);
  XSync(display, False);
  borrowed.keycode = spare;
  borrowed.keysym = keysym;
  log::info("[NATIVE_PASTE] The keyboard map has no {} key: typing it on the spare key code {}",
            XKeysymToString(keysym) ? XKeysymToString(keysym) : "?", static_cast<int>(spare));
  return spare;
}

Result<Display*> x_display();

void hold_borrowed(Borrowed& borrowed) {
  if (!borrowed.keycode) return;
  if (borrowed.timer) g_source_remove(borrowed.timer);
  borrowed.timer = g_timeout_add(kBorrowedKeyHoldMs, +[](gpointer data) -> gboolean {
    auto& held = *static_cast<Borrowed*>(data);
    held.timer = 0;  // this source ends here
    if (auto display = x_display(); display.ok()) give_back(*display, held);
    return G_SOURCE_REMOVE;
  }, &borrowed);
}

Result<Display*> x_display() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return make_error("XTest is not available: the display is not an X11 display");
  return GDK_DISPLAY_XDISPLAY(gdk);
}

// Whether the window was made by this program's connection: the server gives each client a range of
// resource ids, the base and mask of its connection's setup. GDK also knows foreign windows (one it
// served a selection to), so it is not asked.
bool made_here(Display* display, ::Window window) {
  const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(display));
  return (window & ~static_cast<::Window>(setup->resource_id_mask)) == setup->resource_id_base;
}

// One CARDINAL or WINDOW of a property; 0 when it is absent.
unsigned long long long_property(Display* display, ::Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long long value = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 1)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

bool has_property(Display* display, ::Window window, Atom property) {
  int count = 0;
  Atom* atoms = XListProperties(display, window, &count);
  const bool found = atoms && std::find(atoms, atoms + count, property) != atoms + count;
  if (atoms) XFree(atoms);
  return found;
}

// The window's process where it runs on this machine and names one; 0 otherwise.
int window_pid(Display* display, ::Window window) {
  XTextProperty machine{};
  bool here = false;
  if (XGetWMClientMachine(display, window, &machine) && machine.value) {
    auto host = host_name();
    here = host.ok() && std::string_view(reinterpret_cast<const char*>(machine.value), machine.nitems) == *host;
  }
  if (machine.value) XFree(machine.value);
  return here ? static_cast<int>(long_property(display, window, "_NET_WM_PID", XA_CARDINAL)) : 0;
}

// Walks up from the focus to the top-level client (the window with WM_STATE; without a window manager
// the child of the root), past windows inside it that name a class of their own: AWT keeps the focus
// on a child "FocusProxy", tabbed on the embedded terminal. A window of this program on the way makes
// it ours; a client without a class makes it unnamed.
FocusedWindow focus_of(Display* display) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None) return {};
  if (focus == PointerRoot) {
    // Keys go to the window under the pointer (twm keeps the focus so): the deepest one there.
    ::Window root = DefaultRootWindow(display), at = root, child = None, ignored = None;
    int a = 0, b = 0, c = 0, d = 0;
    unsigned int mask = 0;
    while (XQueryPointer(display, at, &ignored, &child, &a, &b, &c, &d, &mask) && child != None) at = child;
    if (at == root) return {FocusedWindow::Kind::Root, {}, {}};
    focus = at;
  }
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  for (::Window at = focus;;) {
    ::Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (at == root) return {at == focus ? FocusedWindow::Kind::Root : FocusedWindow::Kind::Unnamed, {}, {}};
    if (made_here(display, at)) return {FocusedWindow::Kind::Own, {}, {}};
    if (parent == root || has_property(display, at, wm_state)) {
      XClassHint hint{};
      FocusedWindow found{FocusedWindow::Kind::Unnamed, {}, {}};
      if (XGetClassHint(display, at, &hint)) {
        found.instance = hint.res_name ? hint.res_name : "";
        found.window_class = hint.res_class ? hint.res_class : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      if (found.instance.empty() && found.window_class.empty()) return {FocusedWindow::Kind::Unnamed, {}, {}};
      found.kind = FocusedWindow::Kind::Other;
      found.client = at;
      found.focus = focus;
      return found;
    }
    if (parent == None) break;
    at = parent;
  }
  return {FocusedWindow::Kind::Unnamed, {}, {}};
}

// The process of the connection that made `resource`, as the X server knows it: only for a client
// on the server's own machine; 0 otherwise.
int server_client_pid(Display* display, std::uint32_t resource) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  xcb_res_client_id_spec_t spec{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto* reply = xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr);
  if (!reply) return 0;  // no X-Resource extension, or the window is gone
  int pid = 0;
  for (auto ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem && !pid; xcb_res_client_id_value_next(&ids)) {
    if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(ids.data) == 1)
      pid = static_cast<int>(*xcb_res_client_id_value_value(ids.data));
  }
  free(reply);
  return pid;
}

// Whether the X server's processes are this machine's: it names this process for this connection.
bool server_on_this_machine(Display* display) {
  static const bool here = [display] {
    const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(display));
    return server_client_pid(display, setup->resource_id_base) == static_cast<int>(getpid());
  }();
  return here;
}

int process_on_main_thread(const FocusedWindow& target) {
  auto display = x_display();
  if (!display.ok() || !target.focus) return 0;
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  int pid = 0;
  for (::Window at = target.focus;;) {
    pid = window_pid(*display, at);
    if (pid || at == target.client) break;
    ::Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(*display, at, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == None || parent == root) break;
    at = parent;
  }
  if (!pid && server_on_this_machine(*display)) pid = server_client_pid(*display, static_cast<std::uint32_t>(target.focus));
  gdk_x11_display_error_trap_pop_ignored(gdk);  // a window that went away meanwhile names no process
  return pid;
}

Result<FocusedWindow> focused_on_main_thread() {
  auto display = x_display();
  if (!display.ok()) return make_error(display.error());
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  FocusedWindow found = focus_of(*display);
  gdk_x11_display_error_trap_pop_ignored(gdk);  // a window that went away meanwhile names no class
  return found;
}

qb::Status send_on_main_thread(Borrowed& borrowed) {
  auto x = x_display();
  if (!x.ok()) return make_error(x.error());
  Display* display = *x;
  GdkDisplay* gdk = gdk_display_get_default();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    return make_error("XTest is not available: the X server has no XTEST extension");

  const char* modifier_name = "Shift";
  const char* key_name = "Insert";
  gdk_x11_display_error_trap_push(gdk);
  KeyCode modifier = XKeysymToKeycode(display, XK_Shift_L);
  KeyCode key = modifier ? key_for(display, XK_Insert, borrowed) : 0;
  gdk_x11_display_error_trap_pop_ignored(gdk);
  if (!modifier) return make_error("XTest is not available: the keyboard map has no Shift_L key");
  if (!key) return make_error("XTest is not available: the keyboard map has no Insert key and no spare key code");

  std::vector<KeyCode> held;
  auto release_held = [&] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    held.clear();
  };

  gdk_x11_display_error_trap_push(gdk);
  struct Step {
    KeyCode key;
    bool press;
    const char* verb;
    const char* what;
  } steps[] = {{modifier, true, "press", modifier_name}, {key, true, "press", key_name},
               {key, false, "release", key_name}, {modifier, false, "release", modifier_name}};
  for (const auto& step : steps) {
    if (!XTestFakeKeyEvent(display, step.key, step.press ? True : False, CurrentTime)) {
      release_held();
      XFlush(display);
      gdk_x11_display_error_trap_pop_ignored(gdk);
      hold_borrowed(borrowed);
      return make_error(fmt::format("XTest failed: the X server refused to {} {}", step.verb, step.what));
    }
    if (step.press) held.push_back(step.key);
    else std::erase(held, step.key);
  }
  XFlush(display);
  hold_borrowed(borrowed);
  // The pop waits for the server's answer, so a refused request shows up here.
  int x_error = gdk_x11_display_error_trap_pop(gdk);
  if (x_error != 0) {
    // Which event the server refused is unknown: release both keys, so none stays held down.
    gdk_x11_display_error_trap_push(gdk);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeKeyEvent(display, modifier, False, CurrentTime);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    char text[256] = {};
    XGetErrorText(display, x_error, text, sizeof text);
    return make_error(fmt::format("XTest failed: X error {} ({})", x_error, text));
  }
  return ok_status();
}

}  // namespace

XTestKeySender::XTestKeySender(EventLoop& loop) : loop_(loop) {
  auto display = x_display();
  if (!display.ok()) return;
  active_atom_ = XInternAtom(*display, "_NET_ACTIVE_WINDOW", False);
  root_ = gdk_get_default_root_window();
  gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root_, &XTestKeySender::on_root_event, this);
  note_active_window();
}

XTestKeySender::~XTestKeySender() {
  if (root_) gdk_window_remove_filter(root_, &XTestKeySender::on_root_event, this);
  if (borrowed_.timer) g_source_remove(borrowed_.timer);
}

GdkFilterReturn XTestKeySender::on_root_event(GdkXEvent* native, GdkEvent*, gpointer self) {
  auto* sender = static_cast<XTestKeySender*>(self);
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type == PropertyNotify && event->xproperty.atom == sender->active_atom_) sender->note_active_window();
  return GDK_FILTER_CONTINUE;
}

void XTestKeySender::note_active_window() {
  auto display = x_display();
  if (!display.ok()) return;
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  ::Window active = long_property(*display, DefaultRootWindow(*display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  // None: the user left no window active (every one minimized); a pick then restores none of them.
  if (active == None) last_active_ = 0;
  else if (!made_here(*display, active)) last_active_ = active;
}

bool manager_names_active() {
  return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(),
                                             gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

void XTestKeySender::remember_focus() {
  loop_.post_and_wait([this] {
    auto display = x_display();
    if (!display.ok()) return;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(*display, &focus, &revert);
    const FocusedWindow found = focus_of(*display);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    // A show while this program's window has the focus keeps what was remembered before.
    if (found.kind == FocusedWindow::Kind::Own) return;
    focus_window_ = focus;
    focus_client_ = found.kind == FocusedWindow::Kind::Other ? found.client : 0;
    focus_client_at_show_ = focus_client_;
  });
}

qb::Status XTestKeySender::give_focus_back() {
  return loop_.post_and_wait([this]() -> qb::Status {
    if (manager_names_active() || !focus_window_) return ok_status();
    return activate(focus_client_ ? focus_client_ : focus_window_);
  });
}

std::uint64_t XTestKeySender::last_active_window() {
  return loop_.post_and_wait([this] { return manager_names_active() ? last_active_.load() : focus_client_at_show_.load(); });
}

int XTestKeySender::process_of(const FocusedWindow& target) {
  return loop_.post_and_wait([&target] { return process_on_main_thread(target); });
}

qb::Status XTestKeySender::activate(std::uint64_t window) {
  return loop_.post_and_wait([this, window]() -> qb::Status {
    auto x = x_display();
    if (!x.ok()) return make_error(x.error());
    Display* display = *x;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    XWindowAttributes attributes;
    if (window != PointerRoot && !XGetWindowAttributes(display, window, &attributes)) {
      gdk_x11_display_error_trap_pop_ignored(gdk);
      return make_error("the window is gone");
    }
    if (manager_names_active()) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // a pager's request
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
      // Nobody else gives the focus back: onto the window inside the client that had it, with a time
      // of now, which a focus change the user made since this program's show does not predate.
      const ::Window to = window == focus_client_ && focus_window_ ? focus_window_ : window;
      XSetInputFocus(display, to, RevertToPointerRoot, gdk_x11_get_server_time(root_));
    }
    XFlush(display);
    if (int error = gdk_x11_display_error_trap_pop(gdk)) return make_error(fmt::format("X error {}", error));
    return ok_status();
  });
}

Result<FocusedWindow> XTestKeySender::focused_window() {
  return loop_.post_and_wait([] { return focused_on_main_thread(); });
}

qb::Status XTestKeySender::send() {
  return loop_.post_and_wait([this] { return send_on_main_thread(borrowed_); });
}

}  // namespace qb::gtk
