# 32-bit Windows with the posix-thread mingw-w64 compilers; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FTP_MINGW_TRIPLET i686-w64-mingw32)
set(FTP_WINE_LOADER /usr/lib/wine/wine)
set(FTP_WINE_ARCH win32)
set(FTP_WINESERVER /usr/lib/wine/wineserver)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
