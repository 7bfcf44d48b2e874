# Installation and the Debian package (cmake --build build --target package). The executable and
# its desktop module sit together in lib/halvorine-update-tool (the module is found beside the
# executable); bin/ holds a relative link, so an unpacked package runs from any folder.
include(GNUInstallDirs)
set(HV_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/halvorine-update-tool)

install(TARGETS halvorine_update_tool RUNTIME DESTINATION ${HV_INSTALL_DIR})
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvorine-update-tool)
set(CPACK_PACKAGE_VENDOR Halvorine)
set(CPACK_PACKAGE_CONTACT "Halvorine <support@halvorine.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware update tool for Halvorine camera cranes and gimbals")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Loaded by the QML engine at run time, so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtqml-workerscript")
include(CPack)
