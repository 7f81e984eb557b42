# Install rules and the Debian package.
#   cmake --install build --prefix /usr/local     (make install PREFIX=/usr/local)
#   cmake --build build --target package          (make package: build/*.deb)
include(GNUInstallDirs)

install(TARGETS fleetledgerbridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md .env.example ${FLB_COPYRIGHT} ${FLB_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${FLB_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME fleetledgerbridge)
# The units name the installed binary, so they are written at install time, when the
# prefix is known (cpack installs under /usr, make install under PREFIX). One source
# gives the plain units, for one org, and the template units, one instance per org
# with its settings in /etc/fleetledgerbridge/<instance>.env.
install(CODE "
  set(FLB_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/fleetledgerbridge\")
  set(FLB_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  set(units \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  foreach(instance IN ITEMS plain template)
    if(instance STREQUAL plain)
      set(name fleetledgerbridge)
      set(FLB_INSTANCE \"\")
      set(FLB_ENV_FILE /etc/fleetledgerbridge/env)
      set(FLB_RUNTIME_DIRECTORY fleetledgerbridge)
    else()
      set(name fleetledgerbridge@)
      set(FLB_INSTANCE \" (%i)\")
      set(FLB_ENV_FILE /etc/fleetledgerbridge/%i.env)
      set(FLB_RUNTIME_DIRECTORY fleetledgerbridge-%i)
    endif()
    foreach(type IN ITEMS service timer)
      set(unit \"\${units}/\${name}.\${type}\")
      message(STATUS \"Installing: \${unit}\")
      configure_file(\"${PROJECT_SOURCE_DIR}/systemd/fleetledgerbridge.\${type}.in\" \"\${unit}\" @ONLY)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
    endforeach()
  endforeach()
")
# What a Salesforce administrator deploys to create the two objects (see the README).
install(DIRECTORY salesforce/ DESTINATION ${CMAKE_INSTALL_DATADIR}/fleetledgerbridge/salesforce)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fleetledgerbridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "fleetledgerbridge is a batch job for managed-service providers. Each
run logs in to Salesforce and loads the existing subscription and
firewall records, collects every tenant of a Sophos Central partner
account with its workstation and server counts and every firewall,
updates or creates the matching Salesforce records, and posts a summary
of the run to a Microsoft Teams channel. A systemd timer runs it every
night; template units run one instance per Salesforce org.")
set(CPACK_PACKAGE_CONTACT "fleetledgerbridge maintainers <maintainers@fleetledgerbridge.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends is computed when the package is built (cmake/package_depends.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_depends.cmake)
set(CPACK_FLB_BINARY ${PROJECT_BINARY_DIR}/src/fleetledgerbridge)
set(CPACK_FLB_CURL_MINIMUM ${FLB_CURL_MINIMUM})
include(CPack)
