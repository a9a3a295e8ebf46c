/* Reads the X screen of $DISPLAY back as the server holds it (no pointer) and
 * writes it to stdout as 3 bytes (R, G, B) a pixel, row by row.
 * Usage: screen_grab WIDTH HEIGHT (the screen's size, checked; 24-bit colour). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  Display *display = XOpenDisplay(NULL);
  if (!display) return 1;
  int width = atoi(argv[1]), height = atoi(argv[2]);
  Screen *screen = DefaultScreenOfDisplay(display);
  if (WidthOfScreen(screen) != width || HeightOfScreen(screen) != height) return 1;
  XImage *image = XGetImage(display, RootWindowOfScreen(screen), 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image || image->red_mask != 0xff0000 || image->green_mask != 0xff00 || image->blue_mask != 0xff) return 1;
  unsigned char *row = malloc((size_t)width * 3);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      unsigned long p = XGetPixel(image, x, y);
      row[x * 3] = (p & image->red_mask) >> 16;
      row[x * 3 + 1] = (p & image->green_mask) >> 8;
      row[x * 3 + 2] = p & image->blue_mask;
    }
    fwrite(row, 3, width, stdout);
  }
  free(row);
  XDestroyImage(image);
  XCloseDisplay(display);
  return fflush(stdout) == 0 ? 0 : 1;
}
