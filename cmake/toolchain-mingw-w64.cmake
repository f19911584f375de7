# Cross build for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix), run under Wine.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
#         -DVR_WIN_THIRD_PARTY=/path/to/prefix[;/another/prefix]
#
# VR_WIN_THIRD_PARTY names the install prefixes of the cross-built libraries
# (protobuf-lite, GoogleTest; scripts/lib-windows.sh makes them). Programs
# (protoc above all) are always the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VR_MINGW_TRIPLE x86_64-w64-mingw32)
# The "-posix" flavour: its libstdc++ has std::thread, std::mutex and
# std::condition_variable (on winpthreads); the "-win32" flavour of GCC 12
# has none of them.
set(CMAKE_C_COMPILER ${VR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VR_MINGW_TRIPLE}-windres)

# Everything static: under WINEDEBUG=-all a program whose DLL
# (libstdc++-6.dll, libwinpthread-1.dll, ...) is missing exits with 53 and says
# nothing, and an installed service must not depend on the compiler's DLLs
# lying beside it. -static also takes winpthreads' static archive.
set(VR_MINGW_STATIC "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VR_MINGW_STATIC}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VR_MINGW_STATIC}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VR_MINGW_STATIC}")

# Libraries and headers only from the cross sysroot and the given prefixes,
# never the host's /usr (whose protobuf and gtest are Linux builds).
set(CMAKE_FIND_ROOT_PATH /usr/${VR_MINGW_TRIPLE} ${VR_WIN_THIRD_PARTY})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# try_compile projects read this file again: pass the prefixes on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VR_WIN_THIRD_PARTY)

# CTest and add_custom_command run the built .exe files through Wine. Debian
# 12's "wine" package installs /usr/bin/wine, which picks the 64-bit loader
# for a 64-bit program; wine64 is the loader itself, where only it exists.
find_program(VR_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VR_WINE})
endif()
