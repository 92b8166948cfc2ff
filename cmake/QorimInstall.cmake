# What `cmake --install` puts under the prefix: the shared library a host
# links, its header, the static archive, the default pattern package, the
# qorim command, and the CMake and pkg-config descriptions of the library.
include(CMakePackageConfigHelpers)

set(QORIM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qorim)

install(TARGETS qorim EXPORT qorimTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qorim/qorim.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorim COMPONENT development)
# The archive is built as qorim_static beside the shared library; installed
# it takes the library's own name, so -lqorim with -static finds it.
install(FILES $<TARGET_FILE:qorim_static> DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RENAME ${CMAKE_STATIC_LIBRARY_PREFIX}qorim${CMAKE_STATIC_LIBRARY_SUFFIX} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/data/patterns/plates.pkg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/qorim COMPONENT runtime)

if(TARGET qorim_cmd)
  install(TARGETS qorim_cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # The plate typeface the command draws synthetic plates with.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/plate-font/solid
    DESTINATION ${CMAKE_INSTALL_DATADIR}/qorim/plate-font COMPONENT runtime)
endif()

install(EXPORT qorimTargets NAMESPACE qorim:: DESTINATION ${QORIM_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qorimConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qorimConfig.cmake INSTALL_DESTINATION ${QORIM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorimConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qorimConfig.cmake ${PROJECT_BINARY_DIR}/qorimConfigVersion.cmake
  DESTINATION ${QORIM_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so an
# installed tree stays usable under DESTDIR or another --prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QORIM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QORIM_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(QORIM_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(QORIM_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
foreach(dir INCLUDEDIR DATADIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QORIM_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QORIM_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/qorim.pc.in ${PROJECT_BINARY_DIR}/qorim.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorim.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
