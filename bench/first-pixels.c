/* bench/first-pixels: starts a viewer and watches the X screen until an image
 * is on it, for viewers that mark nothing a driver could read. An image here is
 * at least MIN_PIXELS grey pixels of the CT phantom's soft-tissue range (equal
 * R, G and B between 40 and 160: a GTK theme's light greys, text, black and
 * the colours of icons fall outside it). Prints the milliseconds from the start
 * of the viewer to the grab that saw the image, or "none" after the limit; the
 * viewer is then ended.
 *
 *   first-pixels LIMIT_MS PROGRAM [ARGS...]      (DISPLAY names the screen) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MIN_PIXELS = 4000, GREY_LOW = 40, GREY_HIGH = 160 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long grey_pixels(Display *d, Window root, int w, int h) {
  XImage *im = XGetImage(d, root, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!im) return 0;
  long n = 0;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      unsigned long p = XGetPixel(im, x, y);
      unsigned r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (r == g && g == b && r >= GREY_LOW && r <= GREY_HIGH) n++;
    }
  }
  XDestroyImage(im);
  return n;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: first-pixels LIMIT_MS PROGRAM [ARGS...]\n");
    return 2;
  }
  double limit = atof(argv[1]);
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "first-pixels: no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    FILE *null = fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  double seen = -1;
  while (now_ms() - start < limit) {
    if (grey_pixels(d, root, a.width, a.height) >= MIN_PIXELS) {
      seen = now_ms() - start;
      break;
    }
    if (waitpid(child, NULL, WNOHANG) == child) break;
    usleep(5000);
  }
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  if (seen < 0) printf("none\n");
  else printf("%.0f\n", seen);
  return 0;
}
