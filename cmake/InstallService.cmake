# Run at install time (install(SCRIPT)) for the component velkarn-host, when
# the prefix is known: cpack installs with the prefix /usr, whose
# configuration folder is /etc. Installs the configuration (it names the
# installed folder of plug-ins by its full path), the logrotate rules, the
# systemd unit, the manual page, the lintian overrides and the package's
# documentation.
#
# Set by the caller: ZENBAR_SOURCE_DIR, ZENBAR_PLUGIN_INSTALL_DIR,
# ZENBAR_HOST_VERSION, ZENBAR_HOST_PACKAGE_VERSION.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(configurationFolder "/etc")
  set(unitFolder "/lib/systemd/system")
  set(logFolder "/var/log/velkarn-host")
else()
  set(configurationFolder "${CMAKE_INSTALL_PREFIX}/etc")
  set(unitFolder "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  set(logFolder "${CMAKE_INSTALL_PREFIX}/var/log/velkarn-host")
endif()
set(destination "$ENV{DESTDIR}")

# The package's postinst makes the log folder, owned by the user that it
# creates; below another prefix, the installation makes it.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(MAKE_DIRECTORY "${destination}${logFolder}")
endif()

set(ZENBAR_INSTALLED_PLUGINS "${CMAKE_INSTALL_PREFIX}/${ZENBAR_PLUGIN_INSTALL_DIR}")
set(ZENBAR_INSTALLED_LOG_FILE "${logFolder}/velkarn-host.log")
set(configuration "${destination}${configurationFolder}/velkarn-host/velkarn-host.json")
message(STATUS "Installing: ${configuration}")
configure_file("${ZENBAR_SOURCE_DIR}/Host/Samples/InstalledConfiguration.json.in" "${configuration}" @ONLY)
# Passwords may be written into it: not readable by others. The package's
# postinst gives it to the group of the service's user.
file(CHMOD "${configuration}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

set(logrotate "${destination}${configurationFolder}/logrotate.d/velkarn-host")
message(STATUS "Installing: ${logrotate}")
configure_file("${ZENBAR_SOURCE_DIR}/Host/Packaging/velkarn-host.logrotate.in" "${logrotate}" @ONLY)
file(CHMOD "${logrotate}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(INSTALL "${ZENBAR_SOURCE_DIR}/Host/Packaging/velkarn-host.service" DESTINATION "${unitFolder}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The lintian tags that the package has for a reason, each given there.
file(INSTALL "${ZENBAR_SOURCE_DIR}/Host/Packaging/velkarn-host.lintian-overrides"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/share/lintian/overrides" RENAME velkarn-host
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(ZENBAR_DOCUMENTED_PACKAGE velkarn-host)
set(ZENBAR_DOCUMENTED_VERSION "${ZENBAR_HOST_PACKAGE_VERSION}")
set(ZENBAR_DOCUMENTATION_FILES "${ZENBAR_SOURCE_DIR}/Host/Packaging/copyright")
set(ZENBAR_CHANGELOG "${ZENBAR_SOURCE_DIR}/Host/Packaging/changelog.in")
include("${CMAKE_CURRENT_LIST_DIR}/InstallDocumentation.cmake")

zenbar_install_gzipped("${ZENBAR_SOURCE_DIR}/Host/Packaging/velkarn-host.8"
                       "${CMAKE_INSTALL_PREFIX}/share/man/man8/velkarn-host.8")
