# The root helper, `cmake --install` and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

set(TOLVANE_DEVICE_HELPER_PATH ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tolvane/tolvane-device-helper)
target_compile_definitions(tolvane_services PRIVATE
  TOLVANE_DEVICE_HELPER_PATH="${TOLVANE_DEVICE_HELPER_PATH}")

# Built from its own few sources: nothing the program links (GTK, codecs, sound) is loaded
# into a process that runs as root.
add_executable(tolvane-device-helper
  services/device_helper_main.cpp services/device_helper.cpp services/kernel_modules.cpp
  platform/sys/loopback_control.cpp platform/sys/fixed_program.cpp
  platform/sys/private_records.cpp)
target_include_directories(tolvane-device-helper PRIVATE ${PROJECT_SOURCE_DIR})

# What we ship gets the usual hardening: PIE, a stack protector, fortified libc calls and a
# read-only GOT bound at start. The sanitizers bring their own checks (and fortified calls
# hide accesses from them), so their builds stay as they are.
if(NOT (TOLVANE_SANITIZE OR TOLVANE_SANITIZE_THREAD OR TOLVANE_FUZZ))
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  # The program's code lies in its libraries: they are built the same way.
  foreach(hardened IN ITEMS tolvane tolvane-device-helper tolvane_platform tolvane_link
                            tolvane_services tolvane_engine tolvane_kit tolvane_ui tolvane_app)
    set_target_properties(${hardened} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${hardened} PRIVATE -fstack-protector-strong
                           $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endforeach()
  target_link_options(tolvane PRIVATE -Wl,-z,relro -Wl,-z,now)
  target_link_options(tolvane-device-helper PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()

# polkit, udev and systemd read their files from these folders only, whatever the prefix.
set(TOLVANE_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions)
pkg_get_variable(TOLVANE_UDEV_DIR udev udevdir)
if(NOT TOLVANE_UDEV_DIR)
  set(TOLVANE_UDEV_DIR /usr/lib/udev)
endif()
set(TOLVANE_UDEV_RULES_DIR ${TOLVANE_UDEV_DIR}/rules.d)
set(TOLVANE_MODULES_LOAD_DIR /usr/lib/modules-load.d)

configure_file(${PROJECT_SOURCE_DIR}/dist/org.tolvane.device-helper.policy.in
               ${CMAKE_BINARY_DIR}/generated/org.tolvane.device-helper.policy @ONLY)

install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tolvane-device-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tolvane
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                    WORLD_READ WORLD_EXECUTE)
install(FILES ${CMAKE_BINARY_DIR}/generated/org.tolvane.device-helper.policy
        DESTINATION ${TOLVANE_POLKIT_ACTIONS_DIR})
install(FILES dist/70-tolvane.rules DESTINATION ${TOLVANE_UDEV_RULES_DIR})
install(FILES dist/tolvane-modules-load.conf DESTINATION ${TOLVANE_MODULES_LOAD_DIR}
        RENAME tolvane.conf)
install(FILES dist/tolvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Software centres find the program by its launcher and offer it for the dongle.
install(FILES dist/org.tolvane.Tolvane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The tray icon at its two sizes.
install(FILES resources/themes/default/public/icon/tray.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME tolvane.png)
install(FILES resources/themes/default/public/icon/tray@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME tolvane.png)
# pkexec runs only a program no one but root can change (and the program checks the same
# before asking): say so when an install by another user leaves the helper unusable.
install(CODE [[
  if(NOT DEFINED ENV{DESTDIR})
    execute_process(COMMAND id -u OUTPUT_VARIABLE tolvane_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT tolvane_uid STREQUAL "0")
      message(WARNING "installed by a user other than root: Tolvane will not run its "
                      "device helper, so the virtual camera and monitor stay off")
    endif()
  endif()
]])

# The package's maintainer: the Maintainer field and the changelog's signature.
set(TOLVANE_PACKAGE_MAINTAINER "Tolvane developers <packages@tolvane.example>" CACHE STRING
    "Name and mail address of the Debian package's maintainer")

# The documentation Debian asks of every package: the copyright and licences, a changelog
# and the manual page, compressed as Debian ships them.
string(TIMESTAMP TOLVANE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(doc_out ${CMAKE_BINARY_DIR}/generated/doc)
configure_file(dist/changelog.in ${doc_out}/changelog @ONLY)
configure_file(dist/tolvane.1.in ${doc_out}/tolvane.1 @ONLY)
add_custom_command(
  OUTPUT ${doc_out}/changelog.gz ${doc_out}/tolvane.1.gz
  COMMAND gzip -9nkf ${doc_out}/changelog ${doc_out}/tolvane.1
  DEPENDS ${doc_out}/changelog ${doc_out}/tolvane.1
  COMMENT "Compressing the changelog and the manual page")
add_custom_target(tolvane_docs ALL DEPENDS ${doc_out}/changelog.gz ${doc_out}/tolvane.1.gz)
install(FILES dist/copyright ${doc_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${doc_out}/tolvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A test tree builds only the programs asked for (scripts/test); installing or packing it, as
# the install-layout test does, must not build every other test first.
if(TOLVANE_TESTS)
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Wireless screen casting to a panel")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Casts the desktop, an extended monitor or one window to a large touch-screen\n"
  "panel, over the local network or through a USB casting dongle, with the\n"
  "computer's sound and cursor. Shows the panel's screen back in a viewer that\n"
  "sends input to the panel, injects the panel's touches and keys on the computer\n"
  "and offers the panel's camera, microphone and speaker as local devices.")
set(CPACK_PACKAGE_CONTACT ${TOLVANE_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec elevates the helper; kmod gives it modprobe and rmmod.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, kmod")
# The virtual camera and the virtual monitor (its kernel module, and the library the program
# loads to drive it); everything else works without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "v4l2loopback-dkms, evdi-dkms, libevdi0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/dist/postinst
                                       ${PROJECT_SOURCE_DIR}/dist/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
