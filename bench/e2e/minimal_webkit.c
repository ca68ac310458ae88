// The floor for idle memory: the least GTK 3 + WebKitGTK program, a hidden
// window holding a web view that has loaded a one-line page. Prints "ready"
// once the page has loaded, then idles until killed.
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    puts("ready");
    fflush(stdout);
  }
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Hello.</p>", NULL);
  gtk_main();
  return 0;
}
