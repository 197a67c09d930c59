// A clipboard manager for the end-to-end tests. It owns CLIPBOARD_MANAGER; asked to SAVE_TARGETS (by
// a program that ends while its content is on the clipboard), it reads the clipboard's text, answers,
// and then serves that text itself, as clipboard managers do. With "--stall" it answers nothing for
// five seconds and then refuses; with "--answer-first" it answers at once and reads afterwards, as a
// manager built on GTK's own answer does; with "--late" it starts reading only after 1.2 s, as a
// manager on a busy desktop may. It prints what happens, one line each.
//
// The request is taken from the X events before GTK sees them: GTK answers SAVE_TARGETS itself, at
// once and without reading anything.
#include <cstdio>
#include <cstring>
#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

namespace {

struct Request {
  ::Window requestor;
  Atom selection, target, property;
  Time time;
};

bool stall = false;
bool answer_first = false;
bool late = false;
std::string saved;

void say(const char* format, unsigned long long value = 0) {
  std::printf(format, value);
  std::printf("\n");
  std::fflush(stdout);
}

void answer(const Request& request, bool done) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  if (done) {
    // The answer to SAVE_TARGETS is an empty property of type NULL.
    XChangeProperty(display, request.requestor, request.property, XInternAtom(display, "NULL", False), 32,
                    PropModeReplace, nullptr, 0);
  }
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = done ? request.property : None;
  reply.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

gboolean save(gpointer data) {
  Request* request = static_cast<Request*>(data);
  say("save request");
  if (stall) {
    g_usleep(5 * G_USEC_PER_SEC);
    say("refused");
    answer(*request, false);
  } else {
    if (late) g_usleep(1200 * 1000);
    if (answer_first) answer(*request, true);
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    saved = text ? text : "";
    g_free(text);
    say("saved %llu bytes", saved.size());
    if (!answer_first) answer(*request, true);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), saved.data(), static_cast<gint>(saved.size()));
    say("serving %llu bytes", saved.size());
  }
  delete request;
  return G_SOURCE_REMOVE;
}

GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != SelectionRequest) return GDK_FILTER_CONTINUE;
  Display* display = event->xselectionrequest.display;
  if (event->xselectionrequest.selection != XInternAtom(display, "CLIPBOARD_MANAGER", False))
    return GDK_FILTER_CONTINUE;
  const XSelectionRequestEvent& r = event->xselectionrequest;
  Request request{r.requestor, r.selection, r.target, r.property == None ? r.target : r.property, r.time};
  if (r.target != XInternAtom(display, "SAVE_TARGETS", False)) {
    answer(request, false);
  } else {
    g_idle_add(save, new Request(request));  // reading the clipboard needs the main loop
  }
  return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  stall = argc > 1 && std::strcmp(argv[1], "--stall") == 0;
  answer_first = argc > 1 && std::strcmp(argv[1], "--answer-first") == 0;
  late = argc > 1 && std::strcmp(argv[1], "--late") == 0;
  GtkWidget* owner = gtk_invisible_new();
  gtk_widget_realize(owner);
  GdkWindow* window = gtk_widget_get_window(owner);
  gdk_window_add_filter(window, on_event, nullptr);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  XSetSelectionOwner(display, manager, GDK_WINDOW_XID(window), CurrentTime);
  if (XGetSelectionOwner(display, manager) != GDK_WINDOW_XID(window)) {
    say("could not own CLIPBOARD_MANAGER");
    return 1;
  }
  say("ready");
  gtk_main();
  return 0;
}
