# Install rules and the Debian package.
#   cmake --install build --prefix /usr/local     (make install PREFIX=/usr/local)
#   cmake --build build --target package          (make package: build/*.deb)
include(GNUInstallDirs)

install(TARGETS fleetledgerbridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md .env.example DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The service names the installed binary, so it is written at install time, when the
# prefix is known (cpack installs under /usr, make install under PREFIX).
install(CODE "
  set(FLB_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/fleetledgerbridge\")
  set(FLB_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/fleetledgerbridge.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/systemd/fleetledgerbridge.service.in\" \"\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")
install(FILES systemd/fleetledgerbridge.timer DESTINATION lib/systemd/system)
# What a Salesforce administrator deploys to create the two objects (see the README).
install(DIRECTORY salesforce/ DESTINATION ${CMAKE_INSTALL_DATADIR}/fleetledgerbridge/salesforce)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fleetledgerbridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Copies a Sophos Central partner inventory into Salesforce and reports each run to Teams")
set(CPACK_PACKAGE_CONTACT "fleetledgerbridge maintainers <maintainers@fleetledgerbridge.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# dpkg-shlibdeps derives the runtime dependencies (libcurl4, libssl3 for libcrypto,
# libsimdjson14, libpugixml1v5, libc6...) from the libraries the binary links. libssl3
# is named here too, as libcurl's TLS goes through it and the program relies on
# OpenSSL's certificate variables; the trust store comes with ca-certificates.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, ca-certificates")
include(CPack)
