// A library opened with dlopen: its thread-local block is made by glibc on a
// thread's first use, with malloc, as Mesa's driver and its LLVM make theirs.
__thread long t_values[2];

extern "C" long* TlsModuleValues() { return t_values; }
