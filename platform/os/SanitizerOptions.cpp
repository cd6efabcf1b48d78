// The sanitizer runtime's defaults for every program of a -DCORVANE_SANITIZE=ON
// build (cmake/Sanitizers.cmake adds this file to each program; it is not part
// of platform_os).
//
// GCC 12's runtime hooks __tls_get_addr to learn each dynamic TLS block's
// range. A block that starts 16 bytes into a page is taken for a glibc 2.19
// block with a header in front, and the two words before it, which belong to
// another heap block, are read as its start and size; at exit the leak checker
// scans that range and dies ("Tracer caught signal 11"). Mesa's driver and the
// LLVM inside it give every thread that draws such blocks, so whether a run
// crashes depends on where the heap places them. Without the hook the blocks
// are heap blocks like any other: a block only a dynamic TLS block points to
// would be reported, never hidden.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
