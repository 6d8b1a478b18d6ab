# Every outside library the project uses, found once.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBOBS REQUIRED IMPORTED_TARGET libobs>=29)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale)

find_library(MBEDCRYPTO_LIB mbedcrypto REQUIRED)
find_path(MBEDTLS_INCLUDE_DIR mbedtls/aes.h REQUIRED)
add_library(mbedcrypto INTERFACE)
target_link_libraries(mbedcrypto INTERFACE ${MBEDCRYPTO_LIB})
target_include_directories(mbedcrypto INTERFACE ${MBEDTLS_INCLUDE_DIR})

set(CMAKE_AUTOMOC ON)
