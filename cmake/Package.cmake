# The Debian package tarnhold-disk, made by CPack's DEB generator from the
# install rules of every folder (scripts/package). What a folder installs
# lands in the package; nothing is listed twice.
set(TARNHOLD_INSTALLED_INI ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tarnhold-disk/TarnholdDisk.ini)
set(TARNHOLD_INSTALLED_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tarnhold-disk)
set(TARNHOLD_STATE_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/tarnhold-disk)
# By name: dpkg gives the scripts a PATH that holds the package's bindir.
set(TARNHOLD_SETUP tarnhold-setup)

set(maintainer_scripts)
foreach(script preinst postinst prerm postrm)
  configure_file(${CMAKE_SOURCE_DIR}/setup/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  list(APPEND maintainer_scripts ${CMAKE_BINARY_DIR}/debian/${script})
endforeach()

# The documents Debian asks of every package.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tarnhold-disk)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/setup/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/setup/debian/changelog)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/setup/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnhold-disk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brantel")
set(CPACK_PACKAGE_CONTACT "Tarnhold Disk developers <dev@tarnhold.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarnhold online storage as local drives")
# CPack puts the summary in front of this, the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarnhold@Disk mounts every registered account of the Tarnhold online storage
 service as a drive (a FUSE file system). Programs read and write files there
 as on a local disk; the client serves them from a local store and cache and
 synchronises with the service in the background. It updates itself from
 signed packages.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tarnhold.example/")
# The libraries' packages come from the programs themselves (dpkg-shlibdeps);
# the FUSE runtime is a program (fusermount3), not a library, so it is named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${maintainer_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
