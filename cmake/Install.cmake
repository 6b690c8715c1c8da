# Installing: the program in bin/, the host library in lib/, and the add-on
# tree (class files, meshes, scenarios, the default dispersions of campaigns,
# and the module in its Modules folder)
# in share/karvo/addon, where the program looks for it beside itself. A .deb
# of the same layout comes from CPack.
set(KARVO_INSTALL_ADDON share/karvo/addon)

if(TARGET karvo-host)
  # The installed program finds its library relative to where it lies.
  set_target_properties(karvo-host PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS karvo-host RUNTIME DESTINATION bin)
endif()
install(TARGETS karvohost LIBRARY DESTINATION lib)
install(TARGETS Karvo KarvoCarrier LIBRARY DESTINATION ${KARVO_INSTALL_ADDON}/Modules)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/addon/Config ${PROJECT_SOURCE_DIR}/addon/Meshes
                  ${PROJECT_SOURCE_DIR}/addon/Scenarios ${PROJECT_SOURCE_DIR}/addon/Campaigns
        DESTINATION ${KARVO_INSTALL_ADDON})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/karvo)

set(CPACK_PACKAGE_NAME karvo)
set(CPACK_PACKAGE_VENDOR "Karvo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Karvo upper stage and the headless host that flies its scenarios")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Karvo developers <karvo@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time libraries (fmt, erfa, cairo, ...) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
