# What an installation holds beside the programs (translator/, tools/), the
# libraries and the header (engine/) and the manual pages (man/):
#
#   LIBDIR/cmake/TableKit/   the CMake package: find_package(TableKit) gives
#                            TableKit::tablekit (shared) and
#                            TableKit::tablekit_static
#   LIBDIR/pkgconfig/        tablekit.pc
#   DATADIR/remitex/         layouts/default.layout and the sample interchanges
#   DOCDIR/                  README.md, tablekit.md and examples/ (the claims
#                            reader, with its CMakeLists.txt and Makefile)
include(CMakePackageConfigHelpers)

set(TK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TableKit)
install(EXPORT TableKitTargets NAMESPACE TableKit:: DESTINATION ${TK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TableKitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/TableKitConfig.cmake INSTALL_DESTINATION ${TK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/TableKitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/TableKitConfig.cmake ${PROJECT_BINARY_DIR}/cmake/TableKitConfigVersion.cmake
  DESTINATION ${TK_CMAKE_DIR})

# tablekit.pc names the prefix the files are installed under. That is known
# only when they are: `cmake --install --prefix DIR` and cpack (which installs
# under /usr with DESTDIR) choose it then. So the file is made in two steps:
# the version and directories now, the prefix at install time, in a directory
# of each installation's own (a test may install while cpack does).
set(TK_PC_PREFIX "@TK_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tablekit.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/tablekit.pc.in @ONLY)
install(CODE "set(TK_PC_DIR \"${PROJECT_BINARY_DIR}/pkgconfig\")\nset(TK_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")")
install(CODE [[
  set(TK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  string(MD5 tk_pc_for "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  configure_file("${TK_PC_DIR}/tablekit.pc.in" "${TK_PC_DIR}/${tk_pc_for}/tablekit.pc" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TK_PC_LIBDIR}/pkgconfig" TYPE FILE
       FILES "${TK_PC_DIR}/${tk_pc_for}/tablekit.pc")
]])

install(FILES ${PROJECT_SOURCE_DIR}/layouts/default.layout DESTINATION ${CMAKE_INSTALL_DATADIR}/remitex/layouts)
install(FILES ${PROJECT_SOURCE_DIR}/sample/REMITEX.DAT ${PROJECT_SOURCE_DIR}/sample/REMITEX-5010.DAT
  DESTINATION ${CMAKE_INSTALL_DATADIR}/remitex/sample)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/tools/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME tablekit.md)
install(FILES ${PROJECT_SOURCE_DIR}/examples/claims.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/Makefile
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
