#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace CorvaneTest {

namespace {

// A window listed a moment ago may be gone by the next request (the program
// remakes its window): the request fails and the search goes on, where Xlib's
// default handler would end the test.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

XScreen::XScreen(const std::string& display) : m_pDisplay(XOpenDisplay(display.c_str())) {
  XSetErrorHandler(&IgnoreXError);
}

XScreen::~XScreen() {
  if (m_pDisplay) XCloseDisplay(static_cast<Display*>(m_pDisplay));
}

bool XScreen::FindWindow(int* x, int* y, int* width, int* height) const {
  Display* display = static_cast<Display*>(m_pDisplay);
  if (!display) return false;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable) {
      found = true;
      *x = a.x;
      *y = a.y;
      *width = a.width;
      *height = a.height;
    }
  }
  if (children) XFree(children);
  return found;
}

ScreenShot XScreen::Shot() const {
  ScreenShot shot;
  Display* display = static_cast<Display*>(m_pDisplay);
  if (!display) return shot;
  Window root = DefaultRootWindow(display);
  XWindowAttributes a;
  XGetWindowAttributes(display, root, &a);
  XImage* image = XGetImage(display, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.width = a.width;
  shot.height = a.height;
  shot.pixels.resize(size_t(a.width) * size_t(a.height));
  // 32-bit pixels with red, green and blue in the low three bytes read straight
  // from the rows (XGetPixel per pixel is slow enough to miss a short picture).
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                      image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  for (int y = 0; y < a.height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(image->data) + size_t(y) * size_t(image->bytes_per_line);
    for (int x = 0; x < a.width; ++x) {
      uint32_t rgb = 0;
      if (direct) {
        const unsigned char* p = row + size_t(x) * 4;
        rgb = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
      } else {
        rgb = uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
      }
      shot.pixels[size_t(y) * size_t(a.width) + size_t(x)] = rgb;
    }
  }
  XDestroyImage(image);
  return shot;
}

uint32_t XScreen::Pixel(int x, int y) const {
  Display* display = static_cast<Display*>(m_pDisplay);
  if (!display || x < 0 || y < 0) return 0;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const uint32_t rgb = uint32_t(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return rgb;
}

}  // namespace CorvaneTest
