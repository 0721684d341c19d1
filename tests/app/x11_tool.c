/* Test helper for the whole-app tests: asks a window to close the way a window manager
 * does (WM_DELETE_WINDOW), counts the colours in a part of a window (is something drawn
 * there?), or saves the screen as a PPM image.
 *   x11_tool close WINDOW_ID
 *   x11_tool colours WINDOW_ID X Y WIDTH HEIGHT   (X, Y negative: from the right/bottom edge)
 *   x11_tool shot FILE.ppm */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Xlib's default handler ends the program on any protocol error (a window that is not
 * viewable yet makes XGetImage fail with BadMatch); report it and carry on instead. */
static int last_error = 0;
static int note_error(Display* display, XErrorEvent* error) {
  char text[128];
  XGetErrorText(display, error->error_code, text, sizeof text);
  fprintf(stderr, "x11_tool: X error: %s (request %d)\n", text, error->request_code);
  last_error = error->error_code;
  return 0;
}

static int close_window(Display* display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(display, window, False, NoEventMask, &event)) return 1;
  XFlush(display);
  return 0;
}

static int save_screen(Display* display, const char* path) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                            AllPlanes, ZPixmap);
  if (!image) return 1;
  FILE* out = fopen(path, "wb");
  if (!out) return 1;
  fprintf(out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      unsigned char rgb[3] = {(unsigned char)((pixel >> 16) & 0xFF), (unsigned char)((pixel >> 8) & 0xFF),
                              (unsigned char)(pixel & 0xFF)};
      fwrite(rgb, 1, 3, out);
    }
  }
  fclose(out);
  XDestroyImage(image);
  return 0;
}

/* Counts the distinct colours of a rectangle of the window as it shows on the screen. The
 * rectangle is read from the root window at the window's position: that is what a user sees,
 * whatever way the toolkit put the pixels there. */
static int count_colours(Display* display, Window window, int x, int y, int width, int height) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return 1;
  if (attributes.map_state != IsViewable) {
    fprintf(stderr, "x11_tool: window not viewable (map state %d)\n", attributes.map_state);
    return 1;
  }
  if (x < 0) x += attributes.width;
  if (y < 0) y += attributes.height;
  Window root = DefaultRootWindow(display);
  Window child;
  int root_x = 0, root_y = 0;
  XTranslateCoordinates(display, window, root, x, y, &root_x, &root_y, &child);
  XImage* image = XGetImage(display, root, root_x, root_y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  XSync(display, False);
  if (!image) return 1;
  unsigned long seen[64];
  int distinct = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      unsigned long pixel = XGetPixel(image, column, row) & 0xFFFFFF;
      int known = 0;
      for (int i = 0; i < distinct; ++i) known |= seen[i] == pixel;
      if (!known && distinct < 64) seen[distinct++] = pixel;
    }
  }
  XDestroyImage(image);
  printf("%d\n", distinct);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: x11_tool close WINDOW_ID | colours WINDOW_ID X Y W H | shot FILE.ppm\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "x11_tool: no display\n");
    return 2;
  }
  XSetErrorHandler(note_error);
  int status = 2;
  if (strcmp(argv[1], "close") == 0) status = close_window(display, (Window)strtoul(argv[2], NULL, 0));
  if (strcmp(argv[1], "shot") == 0) status = save_screen(display, argv[2]);
  if (strcmp(argv[1], "colours") == 0 && argc == 7) {
    status = count_colours(display, (Window)strtoul(argv[2], NULL, 0), atoi(argv[3]), atoi(argv[4]),
                           atoi(argv[5]), atoi(argv[6]));
  }
  XSync(display, False);
  XCloseDisplay(display);
  return status != 0 ? status : (last_error != 0 ? 1 : 0);
}
