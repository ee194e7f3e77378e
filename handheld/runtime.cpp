// What a C++98 program built without exceptions, run-time type information,
// thread-safe statics or __cxa_atexit still asks of a C++ run time, for the
// handheld's old ARM ABI, where no libstdc++ or libsupc++ is built, and the
// one function of C99 that <cstdlib> names and dietlibc lacks: the
// handheld's toolchain (scripts/arm-toolchain) compiles this into its
// libruntime.a and links it after every program.
#include <stdlib.h>
#include <unistd.h>

namespace {
// Without exceptions, a failed allocation cannot throw std::bad_alloc: the
// program says why it stops and stops, as it would on an uncaught throw.
void *allocate(size_t size) {
  void *memory = malloc(size ? size : 1);
  if (!memory) {
    static const char message[] = "out of memory\n";
    write(2, message, sizeof message - 1);
    abort();
  }
  return memory;
}
}  // namespace

void *operator new(size_t size) { return allocate(size); }
void *operator new[](size_t size) { return allocate(size); }
void operator delete(void *memory) throw() { free(memory); }
void operator delete[](void *memory) throw() { free(memory); }

extern "C" {
// A call through a pure virtual function: a bug, stop at once.
void __cxa_pure_virtual() {
  static const char message[] = "pure virtual function called\n";
  write(2, message, sizeof message - 1);
  abort();
}
// Ends the program at once, as C99 says; <cstdlib> names it.
void _Exit(int status) throw() { _exit(status); }
// The handle of this program for destructors registered at exit; one static
// program has no other module to tell apart.
void *__dso_handle = 0;
}
