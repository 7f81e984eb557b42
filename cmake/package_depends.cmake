# The package's Depends, read by cpack before it builds the .deb: the packages of the
# libraries the binary links, as dpkg-shlibdeps finds them (libssl3 for libcrypto...),
# each once, with libcurl4's floor raised to the version the build requires (the
# options the program sets are not symbols, so dpkg-shlibdeps cannot see them), and the
# trust store that every server certificate is verified against.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(dir "${CPACK_PACKAGE_DIRECTORY}/_shlibdeps")
  # dpkg-shlibdeps wants to run in a source package's directory.
  file(MAKE_DIRECTORY "${dir}/debian")
  file(TOUCH "${dir}/debian/control")
  execute_process(COMMAND dpkg-shlibdeps -O "${CPACK_FLB_BINARY}"
                  WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE found
                  RESULT_VARIABLE status)
  file(REMOVE_RECURSE "${dir}")
  if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${CPACK_FLB_BINARY}")
  endif()
  set(depends "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "libcurl4( \\([^)]*\\))?" "libcurl4 (>= ${CPACK_FLB_CURL_MINIMUM})"
         depends "${depends}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}, ca-certificates")
endif()
