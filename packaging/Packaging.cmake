# Debian packages of the app and of the server, made with CPack from an already built tree into it:
#   cpack -G DEB --config <build>/CPackConfig.cmake
# Everything installed without a component belongs to the app's package.
include(GNUInstallDirs)

set(STUDYMOAT_RELEASE_DATE 2026-12-18)
set(STUDYMOAT_RELEASE_DATE_RFC2822 "Fri, 18 Dec 2026 12:00:00 +0000")
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

# Compressed documents, made without time stamps so the packages are reproducible.
function(studymoat_gzip_document source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9 -n -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
    get_filename_component(target_name ${output} NAME)
    string(MAKE_C_IDENTIFIER "gz_${target_name}" target_name)
    add_custom_target(${target_name} ALL DEPENDS ${output})
endfunction()

foreach(page studymoat.1 studymoat-server.1 changelog)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${page} ${packaging_out}/${page} @ONLY)
    studymoat_gzip_document(${packaging_out}/${page} ${packaging_out}/${page}.gz)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/org.studymoat.Studymoat.metainfo.xml.in
               ${packaging_out}/org.studymoat.Studymoat.metainfo.xml @ONLY)

# The app.
install(FILES ${packaging_out}/org.studymoat.Studymoat.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256 512)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/studymoat-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME studymoat.png)
endforeach()
install(FILES ${packaging_out}/studymoat.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/studymoat)

# The server, as a system service that is installed but not started.
set(server_deploy ${PROJECT_SOURCE_DIR}/server/deploy)
install(FILES ${packaging_out}/studymoat-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT studymoat-server)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/studymoat-server COMPONENT studymoat-server)
install(FILES ${server_deploy}/studymoat-server.service ${server_deploy}/studymoat-server-backup.service
              ${server_deploy}/studymoat-server-backup.timer DESTINATION /lib/systemd/system COMPONENT studymoat-server)
install(FILES ${server_deploy}/server.conf DESTINATION /etc/studymoat-server
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ COMPONENT studymoat-server)
# The nginx site the deployment steps copy into /etc/nginx (outside the documentation folder, which
# minimal installations leave out).
install(FILES ${server_deploy}/nginx-studymoat-server.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/studymoat-server
        COMPONENT studymoat-server)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/studymoat-server.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME studymoat-server COMPONENT studymoat-server)

set(CPACK_PACKAGE_NAME studymoat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packages and CPack's working folder go into the build tree, wherever cpack is run from (by
# default they go into the current folder, often the checkout); -B still chooses another folder.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_VENDOR "Studymoat")
set(CPACK_PACKAGE_CONTACT "Studymoat developers <packages@studymoat.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL studymoat studymoat-server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://studymoat.app)

set(CPACK_DEBIAN_STUDYMOAT_PACKAGE_NAME studymoat)
set(CPACK_DEBIAN_STUDYMOAT_PACKAGE_SECTION education)
# What the program loads at run time besides the libraries it links: QML modules and fonts.
set(CPACK_DEBIAN_STUDYMOAT_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-window, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-shapes, fonts-dejavu-core, libsecret-1-0")
set(CPACK_DEBIAN_STUDYMOAT_PACKAGE_RECOMMENDS "xdg-utils")
# CPack indents the lines after the first itself.
set(CPACK_DEBIAN_STUDYMOAT_DESCRIPTION "study-focus guard for the desktop
Studymoat runs timed study sessions. While one runs it ends games and
messengers, closes browser tabs of entertainment sites, and counts a second
as study only while the user is present and a study program is in front. A
break is earned when the countdown has run out and, if configured, enough
recall cards were answered from memory. Includes the browser bridge for
Chromium and Firefox and the integration with GNOME and KDE Plasma.")

# Chromium reads its host manifests from /etc only.
set(CPACK_DEBIAN_STUDYMOAT_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/studymoat/conffiles)

set(CPACK_DEBIAN_STUDYMOAT-SERVER_PACKAGE_NAME studymoat-server)
set(CPACK_DEBIAN_STUDYMOAT-SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_STUDYMOAT-SERVER_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite")
# Only for [database] driver=postgresql, where several server processes share one database.
set(CPACK_DEBIAN_STUDYMOAT-SERVER_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_STUDYMOAT-SERVER_DESCRIPTION "companion server of the Studymoat study-focus guard
The server sends e-mail sign-in codes and checks them, runs the browser
sign-in with Google and Yandex, issues session tokens, and forwards the AI
study coach's requests to a configured model. It runs as a system service
behind a reverse proxy that terminates TLS, on SQLite or, for several
processes, on PostgreSQL; it is not started before it has been configured.")
set(CPACK_DEBIAN_STUDYMOAT-SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/studymoat-server/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/studymoat-server/postrm
    ${CMAKE_CURRENT_LIST_DIR}/debian/studymoat-server/conffiles)

include(CPack)
