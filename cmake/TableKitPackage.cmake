# The Debian package: `cpack` in the build directory (or `cpack --config
# BUILD/CPackConfig.cmake -B DIR`) makes remitex_VERSION_ARCH.deb holding
# everything `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME remitex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "REMITEX")
set(CPACK_PACKAGE_CONTACT "REMITEX developers <remitex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "X12 835 remittance loader and the TableKit table engine")
set(CPACK_PACKAGE_DESCRIPTION
    "remitex loads an X12 835 health care claim payment/advice into six level tables
(.DBF) and indexes them (.MDX), so that other software reads the remittance as
records. tablekit makes, shows, dumps, checks and repairs such tables and
rebuilds their indexes. The package also holds the TableKit engine as shared
and static libraries with its C header, a CMake package and a pkg-config file,
the default table layout, sample interchanges and an example program.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package ships libtablekit.so.MAJOR: a shlibs file for packages built
# against it, and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dependencies are read off the binaries where dpkg-shlibdeps is there
# (dpkg-dev), else named.
find_program(TK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
