// Linked into every test program of a -DCORVANE_SANITIZE=ON build. The GL
// and EGL libraries (and Mesa's driver) are loaded and unloaded again while a
// program runs; what they keep in their globals then reads, at exit, as leaked
// from an unknown module. They stay loaded for the process's life instead.
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct KeepGraphicsLibraries {
  KeepGraphicsLibraries() {
    for (const char* name : {"libGLdispatch.so.0", "libGLX.so.0", "libGL.so.1", "libEGL.so.1", "libEGL_mesa.so.0",
                             "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      ::dlopen(name, RTLD_LAZY | RTLD_NODELETE);
  }
} s_keepGraphics;

}  // namespace
