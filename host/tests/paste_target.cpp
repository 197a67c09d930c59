// A window with one text entry, for the end-to-end tests: it prints the entry's text on every change,
// so a test can see what a synthesized paste typed into the window that had the focus. With
// "--text-view" after the title the field is a multi-line text view (an entry holds at most 65,535
// characters).
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>

namespace {

void on_changed(GtkEditable* editable, gpointer) {
  std::printf("text: %s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
  std::fflush(stdout);
}

void on_buffer_changed(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::printf("text: %s\n", text);
  std::fflush(stdout);
  g_free(text);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("focused\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  if (argc > 2 && std::strcmp(argv[2], "--text-view") == 0) {
    GtkWidget* view = gtk_text_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_buffer_changed), nullptr);
  } else {
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  }
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
