# What "cmake --install" puts beside the two programs, and the Debian
# package CPack makes of it (scripts/package.sh; "cpack" in a build tree).

include(GNUInstallDirs)

set(TOVIK_PACKAGE_VERSION 1.1a)
set(desktop ${PROJECT_SOURCE_DIR}/desktop)

install(FILES ${desktop}/org.tovik.Tovik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop}/org.tovik.Tovik.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${desktop}/icons/org.tovik.Tovik.svg ${desktop}/icons/org.tovik.Tovik-new-mail.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${desktop}/icons/${size}x${size}/org.tovik.Tovik.png
                ${desktop}/icons/${size}x${size}/org.tovik.Tovik-new-mail.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages and the changelog go compressed, without a time stamp, so
# that two builds give the same bytes.
set(compressed)
foreach(source doc/tovik.1 doc/kesh.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
    COMMAND sh -c "gzip -9nc '${PROJECT_SOURCE_DIR}/${source}' > '${output}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/compressed/tovik.1.gz ${PROJECT_BINARY_DIR}/compressed/kesh.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/compressed/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovik)
set(CPACK_PACKAGE_VERSION ${TOVIK_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "The Tovik developers <maintainers@tovik.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail for a packet-radio station, through its network program")
set(CPACK_PACKAGE_DESCRIPTION
"Tovik reads and sends mail through the spool directories of the station's
network program: it reads the user's mailbox file from the mail spool and
hands outgoing mail to the network program as job files in its mail queue.
It never talks to a mail server itself.

The package also holds kesh, a stand-in for the network program that
delivers mail into the spool and runs the queue, for tests and a
demonstration without a radio.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The link with the network program and the notices need a session bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-dbus-session-bus | dbus-session-bus")
include(CPack)
