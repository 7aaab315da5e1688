# What `cmake --install` puts under the prefix: the program, its man page
# and shell completions, the library with its public header, and the
# package that lets another project find it:
#
#   find_package(netsize 1.0 REQUIRED)
#   target_link_libraries(my_program PRIVATE netsize::netsize)
include(CMakePackageConfigHelpers)

set(NETSIZE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/netsize)

install(TARGETS netsize RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${NETSIZE_PAGES_DIR}/netsize.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${NETSIZE_PAGES_DIR}/netsize.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME netsize)
install(FILES ${NETSIZE_PAGES_DIR}/_netsize DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(TARGETS netsize_core choose EXPORT netsizeTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/netsize/netsize.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/netsize)
install(FILES ${PROJECT_SOURCE_DIR}/choose/include/choose/choose.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/choose)

install(EXPORT netsizeTargets NAMESPACE netsize:: DESTINATION ${NETSIZE_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/netsizeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/netsizeConfig.cmake INSTALL_DESTINATION ${NETSIZE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/netsizeConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/netsizeConfig.cmake ${PROJECT_BINARY_DIR}/netsizeConfigVersion.cmake
  DESTINATION ${NETSIZE_INSTALL_CMAKEDIR})
