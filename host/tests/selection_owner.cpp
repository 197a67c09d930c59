// An owner of the CLIPBOARD selection for the end-to-end tests, well-behaved or not: it offers the
// bytes of a file under the targets given, and answers as its mode says.
//
//   quillbox_selection_owner --file PATH [--target NAME]... [--type NAME] [--chunk BYTES] [--mode MODE]
//                            [--hint VALUE] [--also TARGET=PATH]... [--flood COUNT:PER_SECOND]
//                            [--x-errors ignore|fatal]
//
// --target  a target offered (default UTF8_STRING); TARGETS is always offered as well
// --type    the type of the answer (default: the target asked for)
// --chunk   answers larger than this go by INCR in pieces of this size (default 65536)
// --hint    offers x-kde-passwordManagerHint too, answered with VALUE, as password managers do
// --also    offers TARGET too, answered with the bytes of the file PATH (a text beside an image, say)
// --flood   takes the selection anew COUNT times, PER_SECOND a second, between two windows of its own,
//           the text being the file's bytes and the change's number each time; it prints "flooded"
//           after the last and serves on until another owner takes the selection
// --x-errors  ignore: an X error ends nothing (default); fatal: Xlib's own handler stays, which prints
//           the error and exits, as owners without a handler of their own (xclip) do
// --mode    serve           answers every request (default)
//           silent          never answers, not even TARGETS
//           stall-after:N   answers TARGETS, then stops answering once N bytes of data are sent
//           die-after:N     the same, but exits there (the X server gives the selection up)
//           slow-die:MS     answers TARGETS; on a data request waits MS, then exits without answering
//           kill-requestor  has the X server end the connection of the first client that asks (as the
//                           server's end, or an xkill, would), and then answers nothing
// It prints "ready" once it owns the selection, "request TARGET" for each request, and exits when
// another owner takes it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string bytes;
  std::vector<std::string> targets;
  std::string type;
  std::size_t chunk = 65536;
  std::string mode = "serve";
  long mode_value = 0;
  std::optional<std::string> hint;
  std::vector<std::pair<std::string, std::string>> also;  // target, bytes
  long flood_count = 0, flood_rate = 0;
  bool fatal_x_errors = false;
};

struct Incr {
  const std::string* bytes = nullptr;
  Atom property = None;
  Atom type = None;
  std::size_t sent = 0;
  bool finished = false;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: quillbox_selection_owner --file PATH [--target NAME]... [--type NAME] [--chunk N] [--mode MODE] "
               "[--hint VALUE] [--x-errors ignore|fatal]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) usage();
    std::string value = argv[++i];
    if (arg == "--file") {
      std::ifstream in(value, std::ios::binary);
      if (!in) usage();
      options.bytes.assign(std::istreambuf_iterator<char>(in), {});
    } else if (arg == "--target") {
      options.targets.push_back(value);
    } else if (arg == "--also") {
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos) usage();
      std::ifstream in(value.substr(equals + 1), std::ios::binary);
      if (!in) usage();
      options.also.emplace_back(value.substr(0, equals), std::string(std::istreambuf_iterator<char>(in), {}));
    } else if (arg == "--flood") {
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos) usage();
      options.flood_count = std::strtol(value.c_str(), nullptr, 10);
      options.flood_rate = std::strtol(value.c_str() + colon + 1, nullptr, 10);
      if (options.flood_count <= 0 || options.flood_rate <= 0) usage();
    } else if (arg == "--x-errors") {
      if (value != "ignore" && value != "fatal") usage();
      options.fatal_x_errors = value == "fatal";
    } else if (arg == "--hint") {
      options.hint = value;
    } else if (arg == "--type") {
      options.type = value;
    } else if (arg == "--chunk") {
      options.chunk = std::strtoul(value.c_str(), nullptr, 10);
    } else if (arg == "--mode") {
      const std::size_t colon = value.find(':');
      options.mode = value.substr(0, colon);
      if (colon != std::string::npos) options.mode_value = std::strtol(value.c_str() + colon + 1, nullptr, 10);
    } else {
      usage();
    }
  }
  if (options.targets.empty()) options.targets.push_back("UTF8_STRING");
  if (options.chunk == 0) usage();
  return options;
}

void notify(Display* display, const XSelectionRequestEvent& request, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = property;
  reply.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

// Past the byte count of a stalling mode: hang (the process lives on) or end.
void misbehave(Display* display, const Options& options) {
  if (options.mode == "die-after") {
    XCloseDisplay(display);
    std::exit(0);
  }
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  // A requestor whose window is gone by the answer (a reader that gave up) ends nothing here, unless
  // asked to die of it: Xlib's own handler exits.
  if (!options.fatal_x_errors) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom targets_atom = XInternAtom(display, "TARGETS", False);
  const Atom incr_atom = XInternAtom(display, "INCR", False);
  std::vector<Atom> offered = {targets_atom};
  for (const auto& target : options.targets) offered.push_back(XInternAtom(display, target.c_str(), False));
  const Atom fixed_type = options.type.empty() ? None : XInternAtom(display, options.type.c_str(), False);
  const Atom hint_atom = XInternAtom(display, "x-kde-passwordManagerHint", False);
  if (options.hint) offered.push_back(hint_atom);
  std::map<Atom, const std::string*> also;
  for (const auto& [target, bytes] : options.also) {
    const Atom atom = XInternAtom(display, target.c_str(), False);
    offered.push_back(atom);
    also[atom] = &bytes;
  }

  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  if (XGetSelectionOwner(display, clipboard) != window) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  const bool stalls = options.mode == "stall-after" || options.mode == "die-after";
  const std::size_t stall_at = stalls ? static_cast<std::size_t>(options.mode_value) : options.bytes.size() + 1;
  std::map<Window, Incr> transfers;  // INCR transfers under way, by requestor

  // A flood alternates the selection between two windows of its own, so that each change is a new owner.
  const Window windows[2] = {window, XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)};
  const std::string base = options.bytes;
  std::string text = options.bytes;
  long changes = 0;
  using Clock = std::chrono::steady_clock;
  const auto flood_start = Clock::now();
  const auto change_due = [&](long n) {
    return flood_start + std::chrono::microseconds(1000000LL * n / std::max(options.flood_rate, 1L));
  };

  for (;;) {
    if (changes < options.flood_count) {
      // Serves what comes until the next change is due, then makes it.
      const auto due = change_due(changes + 1);
      if (!XPending(display)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        if (left > 0) {
          pollfd wait{ConnectionNumber(display), POLLIN, 0};
          poll(&wait, 1, static_cast<int>(left));
        }
      }
      if (!XPending(display) && Clock::now() >= due) {
        ++changes;
        text = base + " " + std::to_string(changes);
        XSetSelectionOwner(display, clipboard, windows[changes % 2], CurrentTime);
        XFlush(display);
        if (changes == options.flood_count) {
          std::printf("flooded\n");
          std::fflush(stdout);
        }
        continue;
      }
      if (!XPending(display)) continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionClear) {
      const Window owner = XGetSelectionOwner(display, clipboard);
      if (options.flood_count == 0 || (owner != windows[0] && owner != windows[1])) break;
      continue;
    }
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      char* asked = XGetAtomName(display, request.target);
      std::printf("request %s\n", asked ? asked : "?");
      std::fflush(stdout);
      if (asked) XFree(asked);
      if (options.mode == "silent") continue;
      if (options.mode == "kill-requestor") {
        XKillClient(display, request.requestor);
        XSync(display, False);
        std::printf("killed the requestor's client\n");
        std::fflush(stdout);
        continue;
      }
      const Atom property = request.property == None ? request.target : request.property;
      if (options.hint && request.target == hint_atom) {
        XChangeProperty(display, request.requestor, property, XInternAtom(display, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(options.hint->data()),
                        static_cast<int>(options.hint->size()));
        notify(display, request, property);
        continue;
      }
      if (request.target == targets_atom) {
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        notify(display, request, property);
        continue;
      }
      bool known = false;
      for (Atom a : offered) known = known || (a == request.target && a != targets_atom);
      if (!known) {
        notify(display, request, None);
        continue;
      }
      if (options.mode == "slow-die") {
        usleep(static_cast<useconds_t>(options.mode_value) * 1000);
        XCloseDisplay(display);
        return 0;
      }
      const Atom type = fixed_type != None && !also.count(request.target) ? fixed_type : request.target;
      const std::string& bytes = also.count(request.target) ? *also[request.target] : text;
      if (bytes.size() <= options.chunk) {
        if (stall_at == 0) misbehave(display, options);
        XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        notify(display, request, property);
        continue;
      }
      // Large: announce INCR and send the pieces as the requestor deletes the property.
      XSelectInput(display, request.requestor, PropertyChangeMask);
      const long size = static_cast<long>(bytes.size());
      XChangeProperty(display, request.requestor, property, incr_atom, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      transfers[request.requestor] = Incr{&bytes, property, type, 0, false};
      notify(display, request, property);
      continue;
    }
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      auto found = transfers.find(event.xproperty.window);
      if (found == transfers.end() || found->second.property != event.xproperty.atom) continue;
      Incr& incr = found->second;
      if (incr.finished) {
        transfers.erase(found);
        continue;
      }
      if (incr.sent >= stall_at) misbehave(display, options);
      const std::size_t piece = std::min(options.chunk, incr.bytes->size() - incr.sent);
      XChangeProperty(display, event.xproperty.window, incr.property, incr.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(incr.bytes->data() + incr.sent),
                      static_cast<int>(piece));
      incr.sent += piece;
      if (piece == 0) incr.finished = true;  // the empty piece was sent: done
      XFlush(display);
    }
  }
  XCloseDisplay(display);
  return 0;
}
