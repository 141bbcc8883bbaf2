# Run at install time (install(SCRIPT)), when the prefix is known: cpack
# installs with the prefix /usr, whose configuration folder is /etc.
# Installs the configuration (it names the installed plug-in by its full
# path), the systemd unit and the package's documentation.
#
# Set by the caller: ZENBAR_SOURCE_DIR, ZENBAR_PLUGIN_INSTALL_DIR,
# ZENBAR_PACKAGE_VERSION.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(configurationFolder "/etc/velkarn-host")
  set(unitFolder "/lib/systemd/system")
else()
  set(configurationFolder "${CMAKE_INSTALL_PREFIX}/etc/velkarn-host")
  set(unitFolder "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
# file(INSTALL) adds DESTDIR (the package's staging folder) by itself; the
# other commands are given it explicitly.
set(destination "$ENV{DESTDIR}")

set(ZENBAR_INSTALLED_PLUGIN "${CMAKE_INSTALL_PREFIX}/${ZENBAR_PLUGIN_INSTALL_DIR}/libZenbarCloud.so")
set(configuration "${destination}${configurationFolder}/velkarn-host.json")
message(STATUS "Installing: ${configuration}")
configure_file("${ZENBAR_SOURCE_DIR}/Host/Samples/InstalledConfiguration.json.in" "${configuration}" @ONLY)
# Passwords may be written into it: not readable by others. The package's
# postinst gives it to the group of the service's user.
file(CHMOD "${configuration}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

file(INSTALL "${ZENBAR_SOURCE_DIR}/Host/Packaging/velkarn-host.service" DESTINATION "${unitFolder}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(documentationFolder "${CMAKE_INSTALL_PREFIX}/share/doc/zenbar-cloud")
file(INSTALL "${ZENBAR_SOURCE_DIR}/Host/Packaging/copyright" "${ZENBAR_SOURCE_DIR}/README.md"
     DESTINATION "${documentationFolder}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(documentation "${destination}${documentationFolder}")
# Debian's changelog, compressed as Debian wants it: gzip -9, without a name
# or a time stamp, so that the same sources give the same package.
configure_file("${ZENBAR_SOURCE_DIR}/Host/Packaging/changelog.in" "${documentation}/changelog.Debian" @ONLY)
execute_process(COMMAND gzip -9nf "${documentation}/changelog.Debian" RESULT_VARIABLE gzipStatus)
if(NOT gzipStatus EQUAL 0)
  message(FATAL_ERROR "Cannot compress ${documentation}/changelog.Debian")
endif()
file(CHMOD "${documentation}/changelog.Debian.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${documentation}/changelog.Debian.gz")
