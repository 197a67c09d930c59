// Moves the keyboard focus for the end-to-end paste tests, the way a slow window manager would.
//
//   quillbox_focus_mover hand-back WINDOW TARGET DELAY_MS
//       puts the focus on no window, prints "none", waits until WINDOW is unmapped (the hide), waits
//       DELAY_MS more and puts the focus on TARGET; prints "focused" and exits.
//   quillbox_focus_mover mapped-keys
//       prints how many key codes of the keyboard map have a symbol.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "mapped-keys") == 0) {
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
    std::printf("%d\n", mapped);
    return 0;
  }
  if (argc != 5 || std::strcmp(argv[1], "hand-back") != 0) {
    std::fprintf(stderr, "usage: %s hand-back WINDOW TARGET DELAY_MS | mapped-keys\n", argv[0]);
    return 2;
  }
  Window window = std::strtoul(argv[2], nullptr, 0), target = std::strtoul(argv[3], nullptr, 0);
  XSelectInput(display, window, StructureNotifyMask);
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  XSync(display, False);
  std::printf("none\n");
  std::fflush(stdout);
  for (;;) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) break;
    XEvent event;
    XWindowEvent(display, window, StructureNotifyMask, &event);
    if (event.type == UnmapNotify || event.type == DestroyNotify) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
  XSetInputFocus(display, target, RevertToParent, CurrentTime);
  XSync(display, False);
  std::printf("focused\n");
  return 0;
}
