/* Test helper for the whole-app tests: asks a window to close the way a window manager
 * does (WM_DELETE_WINDOW), or saves the screen as a PPM image.
 *   x11_tool close WINDOW_ID
 *   x11_tool shot FILE.ppm */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: x11_tool close WINDOW_ID | shot FILE.ppm\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "x11_tool: no display\n");
    return 2;
  }
  int status = 2;
  if (strcmp(argv[1], "close") == 0) status = close_window(display, (Window)strtoul(argv[2], NULL, 0));
  if (strcmp(argv[1], "shot") == 0) status = save_screen(display, argv[2]);
  XCloseDisplay(display);
  return status;
}
