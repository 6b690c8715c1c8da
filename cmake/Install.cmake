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
# The documents where Debian keeps a package's (/usr/share/doc/karvo in the
# .deb): the README, docs/ with its pictures (the README's links stay good),
# and the pilot's manual with its pictures beside it.
set(KARVO_INSTALL_DOC share/doc/karvo)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KARVO_INSTALL_DOC})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${KARVO_INSTALL_DOC})
install(FILES ${PROJECT_SOURCE_DIR}/addon/Doc/Karvo.html DESTINATION ${KARVO_INSTALL_DOC})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION ${KARVO_INSTALL_DOC})

set(CPACK_PACKAGE_NAME karvo)
set(CPACK_PACKAGE_VENDOR "Karvo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Karvo upper stage and the headless host that flies its scenarios")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Karvo developers <karvo@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time libraries (fmt, erfa, ...) as dpkg-shlibdeps finds them, and
# those the program opens only when it draws (cairo, fontconfig), which
# dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcairo2, libfontconfig1")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
