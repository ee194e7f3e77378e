/* Read first by every compilation of the handheld's toolchain
   (handheld/arm-handheld-linux-tool): what dietlibc's own compiler wrapper
   would say, and what the C++ headers of Debian 12's compiler ask of a C
   library that dietlibc does not answer. */
#ifndef HANDHELD_COMPAT_H
#define HANDHELD_COMPAT_H
/* Read as the C library's own headers are: a strict build's warnings stay
   on the program's own code. */
#pragma GCC system_header
/* dietlibc's headers are read through its wrapper, which defines this. */
#define __dietlibc__ 1
/* libstdc++'s headers ask which glibc they run on; dietlibc is none. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
#ifdef __cplusplus
#include <sys/cdefs.h>
/* dietlibc takes "inline" away under strict ANSI before C99, C++ included,
   and C++98 is strict ANSI: libstdc++'s "inline namespace" then breaks. */
#undef inline
extern "C" {
/* <cstdlib> names these in C++98 too; dietlibc declares the first two for
   C99 alone, and has no _Exit (handheld/runtime.cpp defines it). */
__extension__ long long int strtoll(const char *nptr, char **endptr, int base) __THROW;
__extension__ unsigned long long int strtoull(const char *nptr, char **endptr, int base) __THROW;
void _Exit(int status) __THROW __attribute__((__noreturn__));
}
#endif
#endif
