# Cross-compiles for 64-bit Windows with Debian's MinGW-w64, the posix thread model (std::thread).
# The libraries come from one prefix that scripts/build-windows fills (CAIRN_WINDOWS_PREFIX).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CAIRN_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CAIRN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CAIRN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${CAIRN_MINGW_HOST}-windres)

if(NOT CAIRN_WINDOWS_PREFIX)
  set(CAIRN_WINDOWS_PREFIX "$ENV{CAIRN_WINDOWS_PREFIX}")
endif()
if(NOT CAIRN_WINDOWS_PREFIX)
  get_filename_component(CAIRN_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-windows-libs/prefix" ABSOLUTE)
endif()
# try_compile projects read this file again; they get the prefix through the environment.
set(ENV{CAIRN_WINDOWS_PREFIX} "${CAIRN_WINDOWS_PREFIX}")

set(CMAKE_FIND_ROOT_PATH "${CAIRN_WINDOWS_PREFIX}" /usr/${CAIRN_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries, with the libraries they need themselves
# (a static link lists them all).
set(ENV{PKG_CONFIG_LIBDIR} "${CAIRN_WINDOWS_PREFIX}/lib/pkgconfig:${CAIRN_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# The libraries' headers are system headers: their warnings are not ours to fail on.
set(CMAKE_C_FLAGS_INIT "-isystem ${CAIRN_WINDOWS_PREFIX}/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${CAIRN_WINDOWS_PREFIX}/include")

# One self-contained executable: libstdc++, libgcc and winpthread linked in, no DLL beside it.
# The same for the DLLs the tests build: they load from anywhere.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
