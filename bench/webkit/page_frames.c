/* Frame cost of the monitor's page in WebKitGTK, as the program shows it: a 1200 x 800 window,
 * hardware acceleration off, the page files served through a custom scheme. A user script
 * (made by user_script.js) stands in for the bridge and holds the start-up alerts; once the page
 * has started, live alerts are delivered one script evaluation each at a steady rate, as the
 * program's bridge delivers events, and the page's recorder reports animation-frame gaps and
 * delivery lateness as one JSON line.
 *   page_frames SCRIPT WEB_DIR CHART_LIBRARY FLAGS_DIR RATE SECONDS [EXTRA_CSS] */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* SETTLE_MS is the wait after the page reports ready before feeding starts. GIVE_UP_MS, 180 s,
   bounds the whole run. */
enum { SETTLE_MS = 1500, GIVE_UP_MS = 180000 };

/* Shared state passed as user_data to every callback; it lives on main's stack for the whole of
   gtk_main. */
typedef struct {
  WebKitWebView* view;
  const char* web_dir;
  const char* chart_library;
  const char* flags_dir;
  double rate;
  int total;
  /* Deliveries issued so far; also the index passed to the page with each delivery. */
  int sent;
  /* The wall and CPU baselines, taken in on_settled once the page has started. */
  gint64 start_wall_us;
  double start_cpu_ms;
  int status;
} Bench;

/* Processor time (user and system, all threads) in milliseconds of this program's web
 * processes: the page's own cost, whatever else the machine is running. */
static double web_process_cpu_ms(void) {
  double total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  struct dirent* entry;
  /* Non-numeric entries also come through; their stat file fails to open and they are skipped. */
  while ((entry = readdir(proc))) {
    char path[300], text[1024];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    FILE* file = fopen(path, "r");
    if (!file) continue;
    size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = 0;
    /* The command name lies between the first '(' and the last ')', since the name itself may hold
       ')'. It is compared on 15 characters because the kernel truncates it to that length. */
    char* name = strchr(text, '(');
    char* end = strrchr(text, ')');
    int parent = 0;
    unsigned long user = 0, system = 0;
    if (!name || !end || strncmp(name + 1, "WebKitWebProces", 15) != 0) continue;
    /* After ") " come the state, parent pid, nine skipped fields, then utime and stime. Only
       direct children of this program are summed. */
    if (sscanf(end + 2, "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &parent, &user, &system) == 3 &&
        parent == getpid()) {
      /* Clock ticks become ms: 250 ticks at 100 per second give 2500 ms. */
      total += (user + system) * 1000.0 / sysconf(_SC_CLK_TCK);
    }
  }
  closedir(proc);
  return total;
}

static const char* content_type_of(const char* path) {
  if (g_str_has_suffix(path, ".html")) return "text/html; charset=utf-8";
  if (g_str_has_suffix(path, ".css")) return "text/css; charset=utf-8";
  if (g_str_has_suffix(path, ".js")) return "text/javascript; charset=utf-8";
  if (g_str_has_suffix(path, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

/* "/flags/us.svg" is the flag emoji's image: the pair of regional indicator letters. */
static char* flag_file(const Bench* bench, const char* path) {
  /* Skips "/flags/". Only two lowercase letters followed by ".svg" are accepted; anything else
     yields NULL and a not-found reply. */
  const char* code = path + strlen("/flags/");
  if (strlen(code) != 6 || strcmp(code + 2, ".svg") != 0 || !g_ascii_islower(code[0]) ||
      !g_ascii_islower(code[1])) {
    return NULL;
  }
  char name[32];
  /* Each letter is offset from regional indicator A: "us" gives 1f1fa-1f1f8.svg. */
  snprintf(name, sizeof name, "%x-%x.svg", 0x1F1E6 + (code[0] - 'a'), 0x1F1E6 + (code[1] - 'a'));
  return g_build_filename(bench->flags_dir, name, NULL);
}

static char* file_for(const Bench* bench, const char* path) {
  /* Any path containing ".." gets a not-found reply. */
  if (strstr(path, "..")) return NULL;
  if (strcmp(path, "/") == 0) return g_build_filename(bench->web_dir, "index.html", NULL);
  if (strcmp(path, "/lightweight-charts.js") == 0) return g_strdup(bench->chart_library);
  if (g_str_has_prefix(path, "/flags/")) return flag_file(bench, path);
  return g_build_filename(bench->web_dir, path, NULL);
}

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const Bench* bench = user_data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = file_for(bench, path);
  char* body = NULL;
  gsize length = 0;
  /* A path with no mapped file and an unreadable file both end in a G_IO_ERROR_NOT_FOUND reply. */
  if (!file || !g_file_get_contents(file, &body, &length, NULL)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  /* The stream takes ownership of body and frees it with g_free, so body is not freed here. */
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)length, g_free);
  /* The content type comes from the resolved file, so "/" is served as text/html through
     index.html. */
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, content_type_of(file));
  g_object_unref(stream);
  g_free(file);
}

/* Quitting makes gtk_main return in main, which returns status as the exit code. */
static void finish(Bench* bench, int status) {
  bench->status = status;
  gtk_main_quit();
}

static void on_figures(GObject* view, GAsyncResult* result, gpointer user_data) {
  Bench* bench = user_data;
  GError* error = NULL;
  /* NULL when the script throws or its promise rejects. */
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    fprintf(stderr, "page_frames: %s\n", error->message);
    g_error_free(error);
    finish(bench, 1);
    return;
  }
  char* text = jsc_value_to_string(value);
  double cpu_ms = web_process_cpu_ms() - bench->start_cpu_ms;
  double seconds = (g_get_real_time() - bench->start_wall_us) / 1e6;
  /* The page's figures, one JSON object, with the web process's load added. */
  printf("%.*s,\"webProcessCpuPercent\":%.0f}\n", (int)strlen(text) - 1, text, cpu_ms / seconds / 10);
  g_free(text);
  g_object_unref(value);
  finish(bench, 0);
}

static void run_script(Bench* bench, const char* script, GAsyncReadyCallback done) {
  /* A NULL done makes the evaluation fire-and-forget. */
  webkit_web_view_evaluate_javascript(bench->view, script, -1, NULL, NULL, NULL, done, bench);
}

/* Sends every alert that is due; after the last one, asks for the figures (the request queues
 * behind the deliveries, and the page answers once it has drawn them all). */
static gboolean on_feed_tick(gpointer user_data) {
  Bench* bench = user_data;
  gint64 now = g_get_real_time();
  while (bench->sent < bench->total) {
    /* Alert n is due n/rate seconds after start: at 500/s, alert 250 is due at 500 ms. Every
       overdue alert goes out in one tick, so a late tick catches up in a burst. The due time is
       passed in ms so the page can measure lateness. */
    gint64 due_us = bench->start_wall_us + (gint64)(bench->sent * 1e6 / bench->rate);
    if (due_us > now) break;
    char script[160];
    /* The trailing "undefined" leaves the evaluation with nothing to return. */
    snprintf(script, sizeof script, "window.__bench.deliver(%d, %" G_GINT64_FORMAT ");undefined", bench->sent,
             due_us / 1000);
    run_script(bench, script, NULL);
    bench->sent += 1;
  }
  if (bench->sent < bench->total) return G_SOURCE_CONTINUE;
  const char* stop = "return await window.__bench.stop();";
  /* The async function call awaits the promise returned by stop(). */
  webkit_web_view_call_async_javascript_function(bench->view, stop, -1, NULL, NULL, NULL, NULL, on_figures, bench);
  return G_SOURCE_REMOVE;
}

static gboolean on_settled(gpointer user_data) {
  Bench* bench = user_data;
  run_script(bench, "window.__bench.start();undefined", NULL);
  /* The clocks are read just after start() is issued, so the run's CPU and wall time count from
     the page's start. */
  bench->start_wall_us = g_get_real_time();
  bench->start_cpu_ms = web_process_cpu_ms();
  /* The feed checks for due alerts every millisecond. */
  g_timeout_add(1, on_feed_tick, bench);
  return G_SOURCE_REMOVE;
}

static gboolean poll_ready(gpointer user_data);

/* An error or a false answer counts as not ready and is retried after 100 ms. Once ready, the
   bench waits SETTLE_MS before starting. */
static void on_ready_answer(GObject* view, GAsyncResult* result, gpointer user_data) {
  Bench* bench = user_data;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  gboolean ready = value && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (ready) {
    g_timeout_add(SETTLE_MS, on_settled, bench);
  } else {
    g_timeout_add(100, poll_ready, bench);
  }
}

static gboolean poll_ready(gpointer user_data) {
  Bench* bench = user_data;
  run_script(bench, "!!(window.__bench && window.__bench.ready())", on_ready_answer);
  return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  (void)view;
  /* Polling starts only once the load has finished. */
  if (event == WEBKIT_LOAD_FINISHED) poll_ready(user_data);
}

/* Fires if no figures have arrived within 180 s, whatever stage the run has reached. */
static gboolean on_give_up(gpointer user_data) {
  fprintf(stderr, "page_frames: no figures within %d s\n", GIVE_UP_MS / 1000);
  finish(user_data, 1);
  return G_SOURCE_REMOVE;
}

/* Exits with status 2, the same as a usage error. */
static char* read_or_die(const char* path) {
  char* text = NULL;
  GError* error = NULL;
  if (!g_file_get_contents(path, &text, NULL, &error)) {
    fprintf(stderr, "page_frames: %s\n", error->message);
    exit(2);
  }
  return text;
}

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: page_frames SCRIPT WEB_DIR CHART_LIBRARY FLAGS_DIR RATE SECONDS [EXTRA_CSS]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Bench bench = {0};
  bench.web_dir = argv[2];
  bench.chart_library = argv[3];
  bench.flags_dir = argv[4];
  bench.rate = atof(argv[5]);
  /* Rounded to the nearest alert: rate 333 for 1.5 s gives 499.5 + 0.5, so 500. */
  bench.total = (int)(bench.rate * atof(argv[6]) + 0.5);
  if (bench.rate <= 0 || bench.total < 1) {
    fprintf(stderr, "page_frames: RATE and SECONDS must give at least one alert\n");
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  /* &bench is passed to the handler, which runs during gtk_main while bench is alive. */
  webkit_web_context_register_uri_scheme(context, "bench", on_scheme_request, &bench, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  /* The scheme is treated as a secure origin and allowed for CORS, as the page's loads from it
     require. */
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  char* script_text = read_or_die(argv[1]);
  /* Injected into the top frame at document start, before the page's own scripts run, so
     window.__bench is in place when the page starts. */
  WebKitUserScript* script = webkit_user_script_new(script_text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(script_text);
  if (argc > 7) {
    /* A probe: extra rules over the page's own, to see what a style costs. */
    char* css = read_or_die(argv[7]);
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_AUTHOR, NULL, NULL);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
    g_free(css);
  }

  bench.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  /* The view holds its own reference to the content manager. */
  g_object_unref(content);
  /* As the monitor sets them. */
  WebKitSettings* settings = webkit_web_view_get_settings(bench.view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(bench.view, "load-changed", G_CALLBACK(on_load_changed), &bench);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "page frames");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
  gtk_widget_show_all(window);

  webkit_web_view_load_uri(bench.view, "bench://localhost/index.html");
  /* The give-up timer is armed after the load is requested. */
  g_timeout_add(GIVE_UP_MS, on_give_up, &bench);
  gtk_main();
  return bench.status;
}
