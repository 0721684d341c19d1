/* Loads a page in a WebKitGTK window of the given size (the monitor's engine, painting without
 * composited layers as the monitor does), runs an init script before the page's own scripts,
 * then runs a probe (the body of an async function) once the page has loaded, and prints what
 * the probe returns. Exit 0 when the probe returned, 1 when it threw or timed out.
 *   page_probe WIDTH HEIGHT PAGE_URL INIT_SCRIPT_FILE PROBE_SCRIPT_FILE */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>

static int exit_code = 1;
static char* probe_source = NULL;

static void on_probe_done(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == NULL) {
    fprintf(stderr, "probe failed: %s\n", error ? error->message : "unknown error");
    g_clear_error(&error);
  } else {
    char* text = jsc_value_to_string(value);
    printf("%s\n", text);
    g_free(text);
    g_object_unref(value);
    exit_code = 0;
  }
  gtk_main_quit();
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, probe_source, -1, NULL, NULL, NULL, NULL, on_probe_done, NULL);
}

static gboolean on_timeout(gpointer data) {
  (void)data;
  fprintf(stderr, "probe timed out\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 6) {
    fprintf(stderr, "usage: page_probe WIDTH HEIGHT PAGE_URL INIT_SCRIPT_FILE PROBE_SCRIPT_FILE\n");
    return 2;
  }
  char* init_source = NULL;
  if (!g_file_get_contents(argv[4], &init_source, NULL, NULL) ||
      !g_file_get_contents(argv[5], &probe_source, NULL, NULL)) {
    fprintf(stderr, "cannot read the scripts\n");
    return 2;
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* init = webkit_user_script_new(init_source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, init);
  webkit_user_script_unref(init);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page's module script and style sheet come from the same folder as the page.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "page probe");
  gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, argv[3]);
  g_timeout_add_seconds(90, on_timeout, NULL);
  gtk_main();
  return exit_code;
}
