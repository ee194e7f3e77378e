# Cross builds for ARM Linux: the compiler, where the target's libraries are,
# how SDL is found, and how target programs run on this machine.
#
# Debian 12's armel cross compiler, pinned by scripts/arm-toolchain, with its
# sysroot of Debian 12's armel packages:
#   cmake -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux.cmake -DLIFE_SYSROOT=$PWD/.arm-sysroot
# The handheld's own toolchain of scripts/arm-toolchain handheld, whose programs are static:
#   cmake -B build-handheld -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux.cmake -DLIFE_TESTS=OFF \
#         -DCROSS_COMPILE=/var/cache/life/handheld-toolchain/handheld/bin/arm-handheld-linux- \
#         -DLIFE_SDL_CONFIG=$PWD/build-sdl/handheld-arm/bin/sdl-config -DCMAKE_EXE_LINKER_FLAGS=-static
# Any toolchain named by its prefix, with its own sdl-config (or its own pkg-config files):
#   cmake -B build-handheld -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux.cmake -DLIFE_TESTS=OFF \
#         -DCROSS_COMPILE=/opt/handheld/bin/arm-linux- -DLIFE_SDL_CONFIG=/opt/handheld/bin/sdl-config
#
# Each setting may also come from the environment under the same name.
#   CROSS_COMPILE    the tools' prefix; when unset, Debian 12's armel tools in LIFE_ARM_TOOLCHAIN
#   LIFE_ARM_TOOLCHAIN  where scripts/arm-toolchain put them: /var/cache/life/handheld-toolchain when unset
#   LIFE_SYSROOT     the target's root folder with its headers and libraries
#   LIFE_SDL_CONFIG  an sdl-config whose flags are used instead of SDL's pkg-config file, such as
#                    that of the handheld's own SDL (scripts/handheld-sdl)
#   LIFE_EMULATOR    the command line that runs a target program here; the pinned qemu-arm
#                    -L <sysroot> when unset, or else a qemu-arm found on the PATH
#   LIFE_QEMU_CPU    the CPU qemu-arm emulates: arm926 (ARMv5TE, Debian armel's baseline) when unset;
#                    ti925t is an ARMv4T core like the handheld's ARM920T

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(settings CROSS_COMPILE LIFE_ARM_TOOLCHAIN LIFE_SYSROOT LIFE_SDL_CONFIG LIFE_EMULATOR LIFE_QEMU_CPU)
foreach(setting ${settings})
  if(NOT DEFINED ${setting} AND DEFINED ENV{${setting}})
    set(${setting} "$ENV{${setting}}")
  endif()
endforeach()
if(NOT LIFE_ARM_TOOLCHAIN)
  set(LIFE_ARM_TOOLCHAIN /var/cache/life/handheld-toolchain)
endif()
# The host's own cross compiler, if it has one, never stands in for the pinned one.
if(NOT CROSS_COMPILE)
  set(CROSS_COMPILE ${LIFE_ARM_TOOLCHAIN}/bin/arm-linux-gnueabi-)
  if(NOT EXISTS ${CROSS_COMPILE}g++)
    message(FATAL_ERROR "No pinned ARM toolchain in ${LIFE_ARM_TOOLCHAIN}: run scripts/arm-toolchain first, "
                        "or name another toolchain with CROSS_COMPILE.")
  endif()
endif()
if(NOT LIFE_QEMU_CPU)
  set(LIFE_QEMU_CPU arm926)
endif()
# Kept in the cache, so that a later run of cmake without the environment builds the same.
foreach(setting ${settings})
  if(${setting})
    set(${setting} "${${setting}}" CACHE STRING "see cmake/arm-linux.cmake")
  endif()
endforeach()
# CMake reads this file again for each of its compiler checks, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${settings})

set(CMAKE_C_COMPILER ${CROSS_COMPILE}gcc)
set(CMAKE_CXX_COMPILER ${CROSS_COMPILE}g++)

# Host programs from the host, everything the game links against from the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(LIFE_SYSROOT)
  set(CMAKE_SYSROOT ${LIFE_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

  # pkg-config must read the target's .pc files, never the host's, and prefix
  # their paths with the sysroot.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${LIFE_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR}
      "${LIFE_SYSROOT}/usr/lib/${target_triplet}/pkgconfig:${LIFE_SYSROOT}/usr/lib/pkgconfig:${LIFE_SYSROOT}/usr/share/pkgconfig")
endif()

# The build asks pkg-config for "sdl". A toolchain that has only sdl-config gets
# a pkg-config folder of one file holding sdl-config's answers.
if(LIFE_SDL_CONFIG)
  foreach(question cflags libs version prefix)
    execute_process(COMMAND ${LIFE_SDL_CONFIG} --${question} RESULT_VARIABLE failed
                    OUTPUT_VARIABLE sdl_${question} OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
      message(FATAL_ERROR "${LIFE_SDL_CONFIG} --${question} failed")
    endif()
  endforeach()
  # Compiler checks read this file again from a scratch folder that CMake then
  # deletes: the first reading, the build folder's own, picks the place.
  if(NOT DEFINED ENV{LIFE_SDL_PC_FOLDER})
    set(ENV{LIFE_SDL_PC_FOLDER} ${CMAKE_BINARY_DIR}/sdl-config-pkgconfig)
  endif()
  set(sdl_pc_folder $ENV{LIFE_SDL_PC_FOLDER})
  file(WRITE ${sdl_pc_folder}/sdl.pc
       "Name: sdl\nDescription: SDL as ${LIFE_SDL_CONFIG} gives it\nVersion: ${sdl_version}\n"
       "Cflags: ${sdl_cflags}\nLibs: ${sdl_libs}\n")
  set(ENV{PKG_CONFIG_LIBDIR} ${sdl_pc_folder})
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})  # sdl-config's paths are already whole
  # An SDL built apart from the sysroot (scripts/handheld-sdl) is found where
  # it lies, and a shared one is loaded from the game's own folder, where the
  # package puts it, or else from where it was built, for the tests here.
  list(APPEND CMAKE_FIND_ROOT_PATH ${sdl_prefix})
  if(EXISTS ${sdl_prefix}/lib/libSDL-1.2.so.0)
    set(CMAKE_BUILD_RPATH "\$ORIGIN;${sdl_prefix}/lib")
  endif()
endif()

# Test programs run through qemu-arm, which takes the target's loader and
# libraries from the sysroot. Its default CPU has instructions that the target
# lacks, so it is held to the target's own architecture.
if(LIFE_EMULATOR)
  separate_arguments(CMAKE_CROSSCOMPILING_EMULATOR UNIX_COMMAND "${LIFE_EMULATOR}")
elseif(LIFE_SYSROOT)
  find_program(LIFE_QEMU_ARM qemu-arm HINTS ${LIFE_ARM_TOOLCHAIN}/bin NO_DEFAULT_PATH)
  find_program(LIFE_QEMU_ARM qemu-arm)
  if(LIFE_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LIFE_QEMU_ARM} -cpu ${LIFE_QEMU_CPU} -L ${LIFE_SYSROOT})
  endif()
endif()
