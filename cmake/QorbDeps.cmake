# Every outside library the system links, found once for all targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(EXPAT REQUIRED)
# Newer expat (2.6, and Debian's later security updates of 2.5) defers
# parsing an unfinished token again until much more input came; zvc's
# reader holds such tokens back itself and turns that off where it exists.
include(CheckSymbolExists)
set(CMAKE_REQUIRED_LIBRARIES EXPAT::EXPAT)
check_symbol_exists(XML_SetReparseDeferralEnabled expat.h QORB_HAVE_EXPAT_REPARSE_DEFERRAL)
unset(CMAKE_REQUIRED_LIBRARIES)
find_package(SQLite3 REQUIRED)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gthread-2.0)
pkg_check_modules(LUA52 REQUIRED IMPORTED_TARGET lua5.2)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# wxWidgets base only: no GUI library is linked.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS base)
add_library(qorb_wxbase INTERFACE)
target_include_directories(qorb_wxbase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(qorb_wxbase INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(qorb_wxbase INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(qorb_wxbase INTERFACE ${wxWidgets_LIBRARIES})

if(QORB_TESTS OR QORB_FUZZ)
  find_package(GTest REQUIRED)
endif()
if((QORB_TESTS OR QORB_BENCH) AND NOT QORB_FUZZ)
  # PCRE2 (with its JIT): the reference the decoder's expressions are tested
  # and timed against.
  pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
endif()
if(QORB_BENCH AND NOT QORB_FUZZ)
  find_package(benchmark REQUIRED)
  # Hyperscan: the literal matcher the payload automaton is timed against.
  pkg_check_modules(HS REQUIRED IMPORTED_TARGET libhs)
  # The yardstick of the active-content scanner's benchmark only.
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
  # nftables, the peer of the packet-filter benchmark; without it the peer
  # is reported as skipped.
  find_program(QORB_NFT nft PATHS /usr/sbin /sbin)
endif()
