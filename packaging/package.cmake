# The installable package: the program with its front end and default settings
# in its installation folder, the systemd units, and the scripts behind the
# update ("mesureupdate") and reset ("mesurefail") units.

set(APISERVER_INSTALL_DIR opt/vuduzedoreziz/apiserver)

install(TARGETS apiserver RUNTIME DESTINATION ${APISERVER_INSTALL_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/www ${CMAKE_SOURCE_DIR}/public DESTINATION ${APISERVER_INSTALL_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/configs/appconfig.toml ${CMAKE_SOURCE_DIR}/configs/systemsettings.toml
        DESTINATION ${APISERVER_INSTALL_DIR}/configs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/apiserver.service ${CMAKE_CURRENT_LIST_DIR}/mesureupdate.service
              ${CMAKE_CURRENT_LIST_DIR}/mesurefail.service
        DESTINATION lib/systemd/system)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/mesureupdate.sh DESTINATION usr/libexec/apiserver RENAME mesureupdate)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/mesurefail.sh DESTINATION usr/libexec/apiserver RENAME mesurefail)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/program.sh DESTINATION usr/libexec/apiserver)
# Examples for watching a fleet: a Prometheus scrape job and a Grafana dashboard.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/monitoring/prometheus-scrape.yml
              ${CMAKE_CURRENT_LIST_DIR}/monitoring/grafana-stations.json
              ${CMAKE_CURRENT_LIST_DIR}/monitoring/station-alerts.yml
        DESTINATION usr/share/doc/apiserver/monitoring)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME apiserver)
if(APISERVER_VERSION)
  set(CPACK_PACKAGE_VERSION ${APISERVER_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 0.0.0)
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Backend of the parcel measuring station")
set(CPACK_PACKAGE_CONTACT "Station maintainers <maintainers@station.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The zip, TLS and MQTT libraries are loaded at their first use, out of
# dpkg-shlibdeps' sight.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd, tar, libarchive13, libssl3, libmosquitto1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "network-manager, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles
                                      ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
