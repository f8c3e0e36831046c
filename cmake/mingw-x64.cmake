# 64-bit Windows with the posix-thread mingw-w64 compilers; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FTP_MINGW_TRIPLET x86_64-w64-mingw32)
set(FTP_WINE_LOADER /usr/lib/wine/wine64)
set(FTP_WINE_ARCH win64)
set(FTP_WINESERVER /usr/lib/wine/wineserver)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
