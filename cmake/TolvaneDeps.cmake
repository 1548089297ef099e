# Every dependency is a Debian package (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(TV_MEDIA REQUIRED IMPORTED_TARGET x264 openh264 fdk-aac)
pkg_check_modules(TV_SYS REQUIRED IMPORTED_TARGET
  sdl2 libpng hidapi-hidraw libcjson zlib minizip pugixml libpulse libpulse-simple libudev
  libpipewire-0.3 x11 xext xtst xrandr xfixes xcomposite xdamage)
pkg_check_modules(TV_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 cairo pango pangocairo pangoft2 fontconfig)
find_library(FAAC_LIB faac REQUIRED)
find_path(FAAC_INC faac.h REQUIRED)
find_library(YUV_LIB yuv REQUIRED)
find_path(YUV_INC libyuv.h REQUIRED)

add_library(tolvane_deps INTERFACE)
target_include_directories(tolvane_deps SYSTEM INTERFACE ${FAAC_INC} ${YUV_INC})
target_link_libraries(tolvane_deps INTERFACE
  PkgConfig::TV_MEDIA PkgConfig::TV_SYS PkgConfig::TV_GUI ${FAAC_LIB} ${YUV_LIB}
  Threads::Threads ${CMAKE_DL_LIBS})
