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
  message(FATAL_ERROR "CAIRN_WINDOWS_PREFIX names no library folder: scripts/build-windows sets it")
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

# The libraries' headers are system headers: their warnings are not ours to fail on. The folders
# of the clone and of the library cache are named by fixed stand-ins wherever the compiler would
# write a path (file names in assertions, debugging data), so another clone makes the same bytes.
get_filename_component(cairnSourceDir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# The flags are one command-line text: each path is quoted, so that a folder whose name holds a
# space stays one argument.
set(cairnFlags "-isystem \"${CAIRN_WINDOWS_PREFIX}/include\" \"-ffile-prefix-map=${cairnSourceDir}=cairnrig\"")
string(APPEND cairnFlags " \"-ffile-prefix-map=${CAIRN_WINDOWS_PREFIX}=windows-libs\"")
set(CMAKE_C_FLAGS_INIT "${cairnFlags}")
set(CMAKE_CXX_FLAGS_INIT "${cairnFlags}")

# One self-contained executable: libstdc++, libgcc and winpthread linked in, no DLL beside it.
# The same for the DLLs the tests build: they load from anywhere. No link time in the PE header.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# Deterministic archives of the program's own libraries (read after the platform's rules, which
# would otherwise replace them).
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/deterministic-archives.cmake")
