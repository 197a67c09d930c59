// The web engine's floor: a window like Quillbox's (800x600, undecorated, RGBA visual) holding a web
// view with the program's engine settings, loading 1 KB of HTML, or the index.html of a folder given
// as the argument, served from a scheme of its own as the program serves its page (the built page:
// its start-up fails without the host, but its scripts are parsed and run). Prints "[FLOOR] ready"
// once the load has finished.
//
//   ninja -C build quillbox_bench_floor && build/quillbox_bench_floor [page-folder]
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("[FLOOR] ready\n");
  fflush(stdout);
}

static void serve_file(WebKitURISchemeRequest *request, gpointer folder) {
  gchar *file = g_build_filename(folder, webkit_uri_scheme_request_get_path(request), NULL);
  GFile *path = g_file_new_for_path(file);
  GFileInputStream *stream = g_file_read(path, NULL, NULL);
  g_object_unref(path);
  if (stream) {
    const char *type = g_str_has_suffix(file, ".js") ? "text/javascript" : g_str_has_suffix(file, ".css") ? "text/css" : "text/html";
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, type);
    g_object_unref(stream);
  } else {
    GError *error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no %s", file);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
  g_free(file);
}

int main(int argc, char **argv) {
  // As the program sets them before its web processes start (host/src/startup.cpp, backend.cpp).
  setenv("Malloc", "1", 0);
  setenv("MALLOC_MMAP_THRESHOLD_", "4194304", 0);
  setenv("MALLOC_TRIM_THRESHOLD_", "8388608", 0);
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GdkVisual *visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (visual) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings *settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  if (argc > 1) {
    WebKitWebContext *context = webkit_web_view_get_context(view);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
    webkit_web_context_register_uri_scheme(context, "floor", serve_file, argv[1], NULL);
    webkit_web_view_load_uri(view, "floor://page/index.html");
  } else {
    GString *html = g_string_new("<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head><body>");
    while (html->len < 1000) g_string_append(html, "<p>The web engine's floor: one kilobyte of text.</p>");
    g_string_append(html, "</body></html>");
    webkit_web_view_load_html(view, html->str, NULL);
    g_string_free(html, TRUE);
  }
  gtk_main();
  return 0;
}
