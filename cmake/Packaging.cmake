# Installation and the Debian package (cmake --build build --target package). The executable, its
# core library and its desktop module sit together in lib/halvorine-update-tool/bin (the library
# is found through the RUNPATH $ORIGIN, the module beside the executable); bin/ holds a relative
# link, so an unpacked package runs from any folder. The extra level keeps the private libraries
# out of what CPack takes for the linker path (lib/ and lib/*/), which would add ldconfig calls to
# the maintainer scripts.
include(GNUInstallDirs)
set(HV_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/halvorine-update-tool/bin)

install(TARGETS halvorine_update_tool RUNTIME DESTINATION ${HV_INSTALL_DIR})
install(TARGETS halvorine_core LIBRARY DESTINATION ${HV_INSTALL_DIR} NAMELINK_SKIP)
if(TARGET halvorine_desktop)
  install(TARGETS halvorine_desktop LIBRARY DESTINATION ${HV_INSTALL_DIR})
endif()
file(RELATIVE_PATH HV_BIN_TO_TOOL ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${HV_INSTALL_DIR}/halvorine_update_tool)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"${HV_BIN_TO_TOOL}\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/halvorine_update_tool\" SYMBOLIC)")
install(FILES packaging/linux/halvorine-update-tool.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/linux/halvorine-update-tool.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# What Debian asks of every package: the copyright, the changelog (compressed without a time
# stamp, so the package builds the same twice) and a manual page: the fixed sections of
# packaging/linux/halvorine_update_tool.1.in and one section per command made from its own help.
set(HV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/halvorine-update-tool)
set(HV_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging)
install(FILES packaging/linux/copyright DESTINATION ${HV_DOC_DIR})
find_program(HV_GZIP gzip)
find_program(HV_PYTHON3 python3)
if(HV_GZIP)
  add_custom_command(OUTPUT ${HV_PACKAGE_FILES}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HV_PACKAGE_FILES}
    COMMAND ${HV_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/linux/changelog > ${HV_PACKAGE_FILES}/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/linux/changelog VERBATIM)
  set(HV_PACKAGE_OUTPUTS ${HV_PACKAGE_FILES}/changelog.gz)
  install(FILES ${HV_PACKAGE_FILES}/changelog.gz DESTINATION ${HV_DOC_DIR})
  if(HV_PYTHON3)
    # The tool writes its log under HOME; a scratch HOME keeps the build's user folders clean.
    add_custom_command(OUTPUT ${HV_PACKAGE_FILES}/halvorine_update_tool.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${HV_PACKAGE_FILES}/home
      COMMAND ${CMAKE_COMMAND} -E env HOME=${HV_PACKAGE_FILES}/home XDG_DATA_HOME=${HV_PACKAGE_FILES}/home
              XDG_CONFIG_HOME=${HV_PACKAGE_FILES}/home XDG_CACHE_HOME=${HV_PACKAGE_FILES}/home
              ${HV_PYTHON3} ${CMAKE_SOURCE_DIR}/packaging/linux/make_manpage $<TARGET_FILE:halvorine_update_tool>
              ${CMAKE_SOURCE_DIR}/packaging/linux/halvorine_update_tool.1.in ${HV_PACKAGE_FILES}/halvorine_update_tool.1
      COMMAND ${HV_GZIP} -9nf ${HV_PACKAGE_FILES}/halvorine_update_tool.1
      DEPENDS halvorine_update_tool ${CMAKE_SOURCE_DIR}/packaging/linux/make_manpage
              ${CMAKE_SOURCE_DIR}/packaging/linux/halvorine_update_tool.1.in VERBATIM)
    list(APPEND HV_PACKAGE_OUTPUTS ${HV_PACKAGE_FILES}/halvorine_update_tool.1.gz)
    install(FILES ${HV_PACKAGE_FILES}/halvorine_update_tool.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(WARNING "python3 not found: the package will have no manual page (scripts/install-deps installs it)")
  endif()
  add_custom_target(halvorine_package_files ALL DEPENDS ${HV_PACKAGE_OUTPUTS})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvorine-update-tool)
set(CPACK_PACKAGE_VENDOR Halvorine)
set(CPACK_PACKAGE_CONTACT "Halvorine <support@halvorine.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update tool for Halvorine camera cranes and gimbals")
# The extended description: CPack puts the summary above it and indents its lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Halvorine Update Tool keeps the firmware of Halvorine camera cranes and
gimbals current. It finds the products on the computer's serial ports, reads
the firmware versions of their modules, fetches the published releases,
verifies every file against its SHA-256 digest and flashes the modules that
are out of date, with retries, abort and progress.

Started without arguments it is a desktop application; with arguments it is
a command-line tool (scan, query, sysaction, flash, releases, update) for
scripts and service benches. The serial ports belong to the group dialout:
add your account to it to use them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The core library and the desktop module are private to the executable, not libraries for
# others: no shlibs file. dpkg-shlibdeps finds the core library in the package's own folder.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/src/app)
set(CPACK_STRIP_FILES ON)
# Loaded by the QML engine at run time, so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtqml-workerscript")
include(CPack)
