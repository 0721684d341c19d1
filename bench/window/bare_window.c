/* Reference for the window benchmark: a bare GTK 3 + WebKitGTK 4.1 window of the same size
 * showing an empty page in the monitor's header colour, nothing else; or, given an address,
 * that page (to tell the page's own cost from the shell's). With BARE_NO_COMPOSITING set it
 * paints without composited layers, as the monitor does. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* page =
    "<!doctype html><html><body style=\"margin:0;background:#16213e\"></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  if (g_getenv("BARE_NO_COMPOSITING") != NULL) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (argc > 1) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
