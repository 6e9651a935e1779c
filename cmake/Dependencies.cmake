# The system libraries every folder may link; all come from Debian packages
# installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread date_time system chrono)
find_package(GTest REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Qt is only for the windows of app/ and the UI folders; nothing below app/ uses it.
find_package(Qt6 COMPONENTS Core Gui Widgets Svg DBus Test LinguistTools QUIET)
