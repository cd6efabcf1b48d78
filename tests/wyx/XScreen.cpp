#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace CorvaneTest {

XScreen::XScreen(const std::string& display) : m_pDisplay(XOpenDisplay(display.c_str())) {}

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
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      shot.pixels[size_t(y) * size_t(a.width) + size_t(x)] = uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return shot;
}

}  // namespace CorvaneTest
