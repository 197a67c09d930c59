// Moves the keyboard focus for the end-to-end paste tests, the way a slow or odd window manager would.
//
//   quillbox_focus_mover hand-back WINDOW TARGET DELAY_MS [child|holder]
//       puts the focus on no window, prints "none", waits until WINDOW is unmapped (the hide), waits
//       DELAY_MS more and puts the focus on TARGET; prints "focused" and exits. With "child" the
//       focus goes to TARGET's first child window that names no class (a terminal's inner window)
//       instead; with "holder" it first rests DELAY_MS on a window of the mover's own without a
//       class (as a window manager's focus holder), then goes to TARGET.
//   quillbox_focus_mover wm AT_HIDE [OTHER]
//       stands in for a window manager that takes activation requests (_NET_ACTIVE_WINDOW) and
//       nothing else: it focuses the window asked for and prints "activate WINDOW source N". When
//       the active window is unmapped it gives the focus to nobody (AT_HIDE "nobody") or to OTHER
//       (AT_HIDE "other"), as some window managers do. Prints "ready" once it stands; runs until ended.
//   quillbox_focus_mover mapped-keys
//       prints how many key codes of the keyboard map have a symbol.
//   quillbox_focus_mover forget-key KEYSYM
//       takes every symbol off the key codes that type KEYSYM, as a map without that key.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

void wait_until_unmapped(Display* display, Window window) {
  XSelectInput(display, window, StructureNotifyMask);
  XSync(display, False);
  for (;;) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return;
    XEvent event;
    XWindowEvent(display, window, StructureNotifyMask, &event);
    if (event.type == UnmapNotify || event.type == DestroyNotify) return;
  }
}

// The first child of `parent` that names no class.
Window unnamed_child(Display* display, Window parent) {
  Window root = None, up = None, *children = nullptr, found = None;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint)) {
      XFree(hint.res_name);
      XFree(hint.res_class);
    } else {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

int mapped_keys(Display* display) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  int mapped = 0;
  for (int code = min; code <= max; ++code) {
    for (int i = 0; i < per; ++i) {
      if (map[(code - min) * per + i] != NoSymbol) {
        ++mapped;
        break;
      }
    }
  }
  XFree(map);
  return mapped;
}

void forget_key(Display* display, KeySym keysym) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  for (int code = min; code <= max; ++code) {
    bool types = false;
    for (int i = 0; i < per; ++i) types = types || map[(code - min) * per + i] == keysym;
    if (!types) continue;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, code, 1, &none, 1);
  }
  XFree(map);
  XSync(display, False);
}

int hand_back(Display* display, Window window, Window target, int delay_ms, const char* via) {
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  XSync(display, False);
  std::printf("none\n");
  std::fflush(stdout);
  wait_until_unmapped(display, window);
  const auto delay = std::chrono::milliseconds(delay_ms);
  if (via && std::strcmp(via, "child") == 0) {
    std::this_thread::sleep_for(delay);
    Window child = unnamed_child(display, target);
    if (child == None) {
      std::fprintf(stderr, "the target has no child without a class\n");
      return 1;
    }
    target = child;
  } else if (via && std::strcmp(via, "holder") == 0) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window holder = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display, holder);
    XSync(display, False);
    XSetInputFocus(display, holder, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("holder\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(delay);
  } else {
    std::this_thread::sleep_for(delay);
  }
  XSetInputFocus(display, target, RevertToParent, CurrentTime);
  XSync(display, False);
  std::printf("focused\n");
  return 0;
}

void set_window_property(Display* display, Window on, const char* name, Window value) {
  XChangeProperty(display, on, XInternAtom(display, name, False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
}

int window_manager(Display* display, bool nobody, Window other) {
  Window root = DefaultRootWindow(display);
  Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  set_window_property(display, check, "_NET_SUPPORTING_WM_CHECK", check);
  set_window_property(display, root, "_NET_SUPPORTING_WM_CHECK", check);
  Atom active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom supported[] = {active_atom};
  XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(supported), 1);
  set_window_property(display, root, "_NET_ACTIVE_WINDOW", None);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  Window active = None;
  auto activate = [&](Window window) {
    if (active != None && active != window) XSelectInput(display, active, NoEventMask);
    active = window;
    if (window != None) XSelectInput(display, window, StructureNotifyMask);
    XSetInputFocus(display, window == None ? None : window, RevertToNone, CurrentTime);
    set_window_property(display, root, "_NET_ACTIVE_WINDOW", window);
    XSync(display, False);
  };
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == active_atom) {
      std::printf("activate 0x%lx source %ld\n", event.xclient.window, event.xclient.data.l[0]);
      std::fflush(stdout);
      activate(event.xclient.window);
    } else if (event.type == UnmapNotify && event.xunmap.window == active && event.xunmap.event == active) {
      std::printf("hidden 0x%lx\n", active);
      std::fflush(stdout);
      activate(nobody ? None : other);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "mapped-keys") == 0) {
    std::printf("%d\n", mapped_keys(display));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "forget-key") == 0) {
    forget_key(display, XStringToKeysym(argv[2]));
    return 0;
  }
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "hand-back") == 0)
    return hand_back(display, std::strtoul(argv[2], nullptr, 0), std::strtoul(argv[3], nullptr, 0),
                     std::atoi(argv[4]), argc == 6 ? argv[5] : nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "wm") == 0 && (std::strcmp(argv[2], "nobody") == 0 || argc == 4))
    return window_manager(display, std::strcmp(argv[2], "nobody") == 0,
                          argc == 4 ? std::strtoul(argv[3], nullptr, 0) : None);
  std::fprintf(stderr, "usage: %s hand-back WINDOW TARGET DELAY_MS [child|holder] | wm nobody | wm other OTHER | mapped-keys | forget-key KEYSYM\n",
               argv[0]);
  return 2;
}
