/* Starts a program, waits for its window (by title prefix) to show the given colour at a
 * given point, and prints the time from start to that first paint in milliseconds, then the
 * proportional set size summed over the program and all its descendants (after a short
 * settle), then closes the window.
 *   first_paint TITLE_PREFIX X Y RRGGBB PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Monotonic time, so a change of the wall clock cannot distort the measured interval. */
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

/* Depth-first search over the whole tree for the first window whose name starts with prefix;
   returns 0 if there is none. XQueryTree overwrites root with its root output, and only the
   children are used. */
static Window find_window(Display* display, Window root, const char* prefix) {
  Window parent, *children = NULL;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = NULL;
    if (XFetchName(display, children[i], &name) && name) {
      if (strncmp(name, prefix, strlen(prefix)) == 0) found = children[i];
      XFree(name);
    }
    if (!found) found = find_window(display, children[i], prefix);
  }
  if (children) XFree(children);
  return found;
}

/* Returns -1 when the process is gone. The parent pid is read after the last ')', past the state
   character. */
static int parent_of(int pid) {
  char path[64], buffer[512];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* file = fopen(path, "r");
  if (!file) return -1;
  size_t length = fread(buffer, 1, sizeof buffer - 1, file);
  fclose(file);
  buffer[length] = 0;
  char* end = strrchr(buffer, ')');
  int parent = -1;
  if (end) sscanf(end + 2, "%*c %d", &parent);
  return parent;
}

/* Only the line that is exactly "Pss:" matches; "Pss_Anon:" and the like fail at the fourth
   character. Returns 0 when the file cannot be opened. */
static long pss_kib(int pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE* file = fopen(path, "r");
  if (!file) return 0;
  long total = 0;
  while (fgets(line, sizeof line, file)) {
    long value;
    if (sscanf(line, "Pss: %ld kB", &value) == 1) total = value;
  }
  fclose(file);
  return total;
}

/* Climbs at most 32 ancestors, stopping at pid 1. The root itself counts as a descendant. */
static int descends_from(int pid, int root) {
  for (int depth = 0; pid > 1 && depth < 32; ++depth) {
    if (pid == root) return 1;
    pid = parent_of(pid);
  }
  return 0;
}

static long tree_pss_kib(int root) {
  long total = 0;
  DIR* proc = opendir("/proc");
  struct dirent* entry;
  while ((entry = readdir(proc))) {
    /* atoi gives 0 for non-numeric entries, which are skipped. */
    int pid = atoi(entry->d_name);
    if (pid > 0 && descends_from(pid, root)) total += pss_kib(pid);
  }
  closedir(proc);
  return total;
}

/* The window may not be viewable yet, or gone: such requests fail and are simply retried. */
static int ignore_x_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: first_paint TITLE_PREFIX X Y RRGGBB PROGRAM [ARGS...]\n");
    return 2;
  }
  const char* prefix = argv[1];
  int x = atoi(argv[2]), y = atoi(argv[3]);
  /* Parsed as hex, so "16213e" gives 0x16213E, compared below with the pixel's low 24 bits. */
  unsigned long colour = strtoul(argv[4], NULL, 16);
  Display* display = XOpenDisplay(NULL);
  if (!display) return 2;
  XSetErrorHandler(ignore_x_errors);

  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    /* The child's output is discarded so it cannot mix with the printed figures. */
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(argv[5], argv + 5);
    /* 127 is the exit status when exec fails. */
    _exit(127);
  }
  Window window = 0;
  double painted = -1;
  /* Polls every 2 ms for up to 30 s; painted stays -1 if the colour never shows. */
  while (now_ms() - start < 30000) {
    if (!window) window = find_window(display, DefaultRootWindow(display), prefix);
    if (window) {
      /* A 1×1 grab. While the window is unmapped or gone, the X error is ignored and image comes
         back NULL. */
      XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
      if (image) {
        unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        if (pixel == colour) {
          painted = now_ms() - start;
          break;
        }
      }
    }
    usleep(2000);
  }
  /* Memory is read after a 2 s settle following the paint or the timeout. */
  usleep(2000000);
  long pss = tree_pss_kib(child);
  /* Prints ms to first paint and the PSS total in MiB, truncated by integer division. */
  printf("%.0f %ld\n", painted, pss / 1024);

  if (window) {
    XEvent event;
    memset(&event, 0, sizeof event);
    /* A WM_DELETE_WINDOW client message asks the program to close its window, as a window manager
       would. */
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }
  /* Waits up to 5 s (100 × 50 ms) for a clean exit, then sends SIGKILL and reaps the child. */
  for (int i = 0; i < 100 && waitpid(child, NULL, WNOHANG) == 0; ++i) usleep(50000);
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  /* Exit status 1 when the colour never appeared. */
  return painted < 0;
}
