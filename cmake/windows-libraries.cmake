# The libraries of the Windows build, as targets of the same names the Linux build gets
# from its find modules: static archives from scripts/build-windows-deps (its prefix is
# ZELK_WINDOWS_DEPS), zlib from Debian's MinGW package, header-only libraries as Debian
# ships them (copied into the prefix). Files are named one by one: the find modules
# prefer an import library (libz.dll.a) to the static one.
if(NOT ZELK_WINDOWS_DEPS OR NOT EXISTS ${ZELK_WINDOWS_DEPS}/VERSIONS)
  message(FATAL_ERROR "ZELK_WINDOWS_DEPS must name the prefix that scripts/build-windows-deps printed")
endif()
set(mingw_root /usr/x86_64-w64-mingw32)

function(zelk_windows_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FILES;DEFINES;LINKS")
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(files)
  foreach(file ${arg_FILES})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "The Windows library ${file} is missing: run scripts/build-windows-deps")
    endif()
    list(APPEND files ${file})
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${ZELK_WINDOWS_DEPS}/include
    INTERFACE_LINK_LIBRARIES "${files};${arg_LINKS}"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}")
endfunction()

set(deps_lib ${ZELK_WINDOWS_DEPS}/lib)
zelk_windows_library(ZLIB::ZLIB FILES ${mingw_root}/lib/libz.a)
set_property(TARGET ZLIB::ZLIB PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${mingw_root}/include)
zelk_windows_library(OpenSSL::Crypto FILES ${deps_lib}/libcrypto.a LINKS ws2_32 crypt32 advapi32 user32)
zelk_windows_library(OpenSSL::SSL FILES ${deps_lib}/libssl.a LINKS OpenSSL::Crypto)
zelk_windows_library(CURL::libcurl FILES ${deps_lib}/libcurl.a DEFINES CURL_STATICLIB
  LINKS ZLIB::ZLIB ws2_32 crypt32 bcrypt advapi32 secur32 iphlpapi normaliz wldap32)
zelk_windows_library(PkgConfig::YAML FILES ${deps_lib}/libyaml.a DEFINES YAML_DECLARE_STATIC)
zelk_windows_library(LibArchive::LibArchive FILES ${deps_lib}/libarchive_static.a DEFINES LIBARCHIVE_STATIC
  LINKS ZLIB::ZLIB bcrypt advapi32)
zelk_windows_library(fmt::fmt DEFINES FMT_HEADER_ONLY)
zelk_windows_library(tl::expected)
zelk_windows_library(nlohmann_json::nlohmann_json)
zelk_windows_library(CLI11::CLI11)
zelk_windows_library(PkgConfig::HTTPLIB LINKS ws2_32 crypt32)
zelk_windows_library(GTest::gtest FILES ${deps_lib}/libgtest.a)
zelk_windows_library(GTest::gtest_main FILES ${deps_lib}/libgtest_main.a LINKS GTest::gtest)
zelk_windows_library(GTest::gmock FILES ${deps_lib}/libgmock.a LINKS GTest::gtest)
# The Win32 libraries the platform files call.
set(ZELK_WIN32_LIBRARIES ws2_32 advapi32 shell32 ole32 user32)
