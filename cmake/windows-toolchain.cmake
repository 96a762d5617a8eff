# Cross-builds for 64-bit Windows with Debian's MinGW-w64. Only the posix thread model
# has std::thread, so its compilers are named explicitly.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZELK_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZELK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELK_MINGW}-windres)

# The libraries built by scripts/build-windows-deps come first, then MinGW's own; the
# host's /usr/include and /usr/lib are never searched.
set(CMAKE_FIND_ROOT_PATH ${ZELK_WINDOWS_DEPS} /usr/${ZELK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELK_WINDOWS_DEPS)

# Static, so the programs need none of libstdc++'s, libgcc's or winpthread's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
