# Installation and the Debian packages.
#
#   cmake --install BUILD [--prefix PREFIX]    places velkarn-host, the plug-in,
#                                               the explorer's web libraries and
#                                               a sample configuration
#   cmake --build BUILD --target debian-packages
#                                               builds, in BUILD/Packaging:
#     velkarn-host_HOSTVERSION-REVISION_ARCH.deb   the server (install component
#                                                   velkarn-host)
#     zenbar-cloud_PLUGINVERSION-REVISION_ARCH.deb the plug-in (install component
#                                                   zenbar-cloud)
#   cpack --config BUILD/Packaging/PACKAGE.cpack.cmake [-B FOLDER]
#                                               builds one of them (cpack
#                                               builds the whole tree first)
#
# Each package has its own version (cmake/Versions.cmake), hence one cpack
# run per package rather than one run over both components.
#
# Layout below the prefix:
#   velkarn-host:
#     bin/velkarn-host
#     lib/velkarn-host/plugins/                (empty: the folder of plug-ins
#                                               that the configuration loads)
#     share/velkarn-host/explorer/...          (jQuery, for the explorer page)
#     share/man/man8/velkarn-host.8.gz
#     share/lintian/overrides/velkarn-host
#     share/doc/velkarn-host/                  (copyright, changelog)
#   zenbar-cloud:
#     lib/velkarn-host/plugins/libZenbarCloud.so   (the plug-in; its web
#                                                    application is inside)
#     share/doc/zenbar-cloud/                  (README, README.Debian,
#                                               copyright, changelog)
# and, for velkarn-host with the prefix /usr (the package),
# /etc/velkarn-host/velkarn-host.json and /etc/logrotate.d/velkarn-host
# (conffiles) and /lib/systemd/system/velkarn-host.service; for another
# prefix, the same below PREFIX/etc and PREFIX/lib.
#
# velkarn-host's maintainer scripts (Host/Packaging) create the system user
# velkarn and its storage folder /var/lib/velkarn-host (mode 0700), and
# enable the service. zenbar-cloud's (Plugin/Packaging) start no server.
include(GNUInstallDirs)

set(ZENBAR_PLUGIN_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/velkarn-host/plugins")
set(ZENBAR_DATA_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/velkarn-host")

if(TARGET velkarn-host)
  install(TARGETS velkarn-host RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT velkarn-host)
  # The folder that the installed configuration loads every plug-in from; it
  # belongs to the server, so that the server starts without any plug-in.
  install(DIRECTORY DESTINATION "${ZENBAR_PLUGIN_INSTALL_DIR}" COMPONENT velkarn-host)

  # The explorer page serves these files from share/velkarn-host/explorer
  # beside the installed executable, with the same paths as in node_modules.
  # A build tree without them still builds and tests; only its installation
  # would lack the explorer's libraries, hence a warning rather than an error.
  set(explorerModules "${PROJECT_SOURCE_DIR}/Host/Explorer/node_modules")
  set(explorerFiles "jquery/dist/jquery.min.js" "jquery/LICENSE.txt")
  foreach(file ${explorerFiles})
    if(EXISTS "${explorerModules}/${file}")
      get_filename_component(fileFolder "${file}" DIRECTORY)
      install(FILES "${explorerModules}/${file}" DESTINATION "${ZENBAR_DATA_INSTALL_DIR}/explorer/${fileFolder}"
              COMPONENT velkarn-host)
    else()
      message(WARNING "${explorerModules}/${file} is missing, so the installed explorer page will lack it: "
                      "run scripts/install-dependencies.sh (npm ci in Host/Explorer), then configure again.")
    endif()
  endforeach()

  install(CODE "
    set(ZENBAR_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    set(ZENBAR_PLUGIN_INSTALL_DIR \"${ZENBAR_PLUGIN_INSTALL_DIR}\")
    set(ZENBAR_HOST_VERSION \"${ZENBAR_HOST_VERSION}\")
    set(ZENBAR_HOST_PACKAGE_VERSION \"${ZENBAR_HOST_PACKAGE_VERSION}\")"
    COMPONENT velkarn-host)
  install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/InstallService.cmake" COMPONENT velkarn-host)
endif()

if(TARGET ZenbarCloud)
  install(TARGETS ZenbarCloud LIBRARY DESTINATION "${ZENBAR_PLUGIN_INSTALL_DIR}" NAMELINK_SKIP
          COMPONENT zenbar-cloud)
  # A folder of plug-ins is loaded by its *.so files: the unversioned name
  # is the one the host loads.
  install(CODE "
    file(CREATE_LINK \"$<TARGET_FILE_NAME:ZenbarCloud>\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZENBAR_PLUGIN_INSTALL_DIR}/libZenbarCloud.so\" SYMBOLIC)"
    COMPONENT zenbar-cloud)
  install(CODE "
    set(ZENBAR_DOCUMENTED_PACKAGE zenbar-cloud)
    set(ZENBAR_DOCUMENTED_VERSION \"${ZENBAR_PLUGIN_PACKAGE_VERSION}\")
    set(ZENBAR_DOCUMENTATION_FILES \"${PROJECT_SOURCE_DIR}/Plugin/Packaging/copyright\"
        \"${PROJECT_SOURCE_DIR}/Plugin/Packaging/README.Debian\" \"${PROJECT_SOURCE_DIR}/README.md\")
    set(ZENBAR_CHANGELOG \"${PROJECT_SOURCE_DIR}/Plugin/Packaging/changelog.in\")"
    COMPONENT zenbar-cloud)
  install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/InstallDocumentation.cmake" COMPONENT zenbar-cloud)
endif()

# What both packages share; the package's own settings follow in
# zenbar_debian_package.
set(CPACK_PACKAGE_VENDOR "Zenbar")
set(CPACK_PACKAGE_CONTACT "Zenbar <support@zenbar.cloud>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zenbar.cloud/")
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
# The packages install into a staging DESTDIR with the real prefix, so that
# the paths written at install time are those of the installed system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# dpkg wants maintainer scripts 0755 and the list of conffiles 0644 whatever
# the sources' modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The common settings go to Packaging/CPackCommon.cmake, which each package's
# configuration includes; there is no CPackConfig.cmake at the top of the build
# tree, because a single cpack run could only give both packages one version.
set(CPACK_OUTPUT_CONFIG_FILE "${PROJECT_BINARY_DIR}/Packaging/CPackCommon.cmake")
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE "${PROJECT_BINARY_DIR}/Packaging/CPackSourceCommon.cmake")
# A build tree configured before the split has one, which would give it a
# "package" target building a single package of everything.
file(REMOVE "${PROJECT_BINARY_DIR}/CPackConfig.cmake" "${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake")
include(CPack)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ZENBAR_DEBIAN_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE architectureStatus)
if(NOT architectureStatus EQUAL 0)
  set(ZENBAR_DEBIAN_ARCHITECTURE "")
endif()

# Writes Packaging/NAME.cpack.cmake, the cpack configuration of the package
# NAME: the common settings, the install component NAME only, and the
# CPACK_* variables listed after the name, with their values in the caller.
# VERSION is [EPOCH:]UPSTREAM-REVISION.
set(ZENBAR_DEBIAN_PACKAGES "")
function(zenbar_debian_package name version)
  string(REGEX MATCH "^(([0-9]+):)?([^:-]+)-([^-]+)$" versionParts "${version}")
  if(NOT versionParts)
    message(FATAL_ERROR "Package ${name}: version ${version} is not [EPOCH:]UPSTREAM-REVISION")
  endif()
  set(CPACK_PACKAGE_NAME "${name}")
  set(CPACK_DEBIAN_PACKAGE_NAME "${name}")
  set(CPACK_PACKAGE_VERSION "${CMAKE_MATCH_3}")
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_4}")
  set(CPACK_DEBIAN_PACKAGE_EPOCH "${CMAKE_MATCH_2}")
  # Debian names the file without the epoch.
  set(CPACK_DEBIAN_FILE_NAME "${name}_${CMAKE_MATCH_3}-${CMAKE_MATCH_4}_${ZENBAR_DEBIAN_ARCHITECTURE}.deb")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${name};/")
  set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/Packaging")
  # Each package stages in a folder of its own.
  set(CPACK_TOPLEVEL_TAG "${name}")

  set(content "# Written by cmake/Packaging.cmake: the package ${name} ${version}.\n")
  string(APPEND content "include(\"${CPACK_OUTPUT_CONFIG_FILE}\")\n")
  foreach(variable CPACK_PACKAGE_NAME CPACK_DEBIAN_PACKAGE_NAME CPACK_PACKAGE_VERSION CPACK_DEBIAN_PACKAGE_RELEASE
                   CPACK_DEBIAN_PACKAGE_EPOCH CPACK_DEBIAN_FILE_NAME CPACK_INSTALL_CMAKE_PROJECTS
                   CPACK_PACKAGE_DIRECTORY CPACK_TOPLEVEL_TAG ${ARGN})
    string(APPEND content "set(${variable} [==[${${variable}}]==])\n")
  endforeach()
  file(WRITE "${PROJECT_BINARY_DIR}/Packaging/${name}.cpack.cmake" "${content}")
  set(ZENBAR_DEBIAN_PACKAGES ${ZENBAR_DEBIAN_PACKAGES} "${name}" PARENT_SCOPE)
endfunction()

if(TARGET velkarn-host)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velkarn stand-in DICOM server")
  set(CPACK_PACKAGE_DESCRIPTION
      "velkarn-host is a small DICOM server that stores instances received over
HTTP (REST and DICOMweb) and loads plug-ins through the Velkarn plug-in
interface. The package runs it as the service velkarn-host, under the
system user velkarn, and loads every plug-in installed in
/usr/lib/velkarn-host/plugins, such as the Zenbar Cloud synchronisation
plug-in of the package zenbar-cloud.")
  # The installed configuration verifies HTTPS destinations against the
  # system's bundle, which the host checks at start-up.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, ca-certificates")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenbar-cloud, logrotate")
  # zenbar-cloud before 1:0.1-1 held this server's files: they move here.
  set(CPACK_DEBIAN_PACKAGE_BREAKS "zenbar-cloud (<< 1:0.1-1~)")
  set(CPACK_DEBIAN_PACKAGE_REPLACES "zenbar-cloud (<< 1:0.1-1~)")
  file(WRITE "${PROJECT_BINARY_DIR}/Packaging/velkarn-host/conffiles"
       "/etc/logrotate.d/velkarn-host\n/etc/velkarn-host/velkarn-host.json\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      "${PROJECT_SOURCE_DIR}/Host/Packaging/postinst" "${PROJECT_SOURCE_DIR}/Host/Packaging/prerm"
      "${PROJECT_SOURCE_DIR}/Host/Packaging/postrm" "${PROJECT_BINARY_DIR}/Packaging/velkarn-host/conffiles")
  zenbar_debian_package(velkarn-host "${ZENBAR_HOST_PACKAGE_VERSION}"
    CPACK_PACKAGE_DESCRIPTION_SUMMARY CPACK_PACKAGE_DESCRIPTION CPACK_DEBIAN_PACKAGE_DEPENDS
    CPACK_DEBIAN_PACKAGE_RECOMMENDS CPACK_DEBIAN_PACKAGE_BREAKS CPACK_DEBIAN_PACKAGE_REPLACES
    CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
endif()

if(TARGET ZenbarCloud)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DICOM cloud synchronisation plug-in for Velkarn servers")
  set(CPACK_PACKAGE_DESCRIPTION
      "Zenbar Cloud keeps the DICOM instances of a Velkarn server synchronised
with a Zenbar cloud destination, configured from a web dashboard under
/plugins/zenbar-cloud/.
The package installs the plug-in in /usr/lib/velkarn-host/plugins, where
the server of the package velkarn-host loads it when it next starts.
It starts no server itself.")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "")
  set(CPACK_DEBIAN_PACKAGE_BREAKS "")
  set(CPACK_DEBIAN_PACKAGE_REPLACES "")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/Plugin/Packaging/preinst"
                                         "${PROJECT_SOURCE_DIR}/Plugin/Packaging/postinst")
  zenbar_debian_package(zenbar-cloud "${ZENBAR_PLUGIN_PACKAGE_VERSION}"
    CPACK_PACKAGE_DESCRIPTION_SUMMARY CPACK_PACKAGE_DESCRIPTION CPACK_DEBIAN_PACKAGE_DEPENDS
    CPACK_DEBIAN_PACKAGE_RECOMMENDS CPACK_DEBIAN_PACKAGE_BREAKS CPACK_DEBIAN_PACKAGE_REPLACES
    CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
endif()

set(packageCommands "")
foreach(package ${ZENBAR_DEBIAN_PACKAGES})
  list(APPEND packageCommands COMMAND "${CMAKE_CPACK_COMMAND}" --config
       "${PROJECT_BINARY_DIR}/Packaging/${package}.cpack.cmake")
endforeach()
if(packageCommands)
  add_custom_target(debian-packages ${packageCommands} WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
                    COMMENT "Building the Debian packages ${ZENBAR_DEBIAN_PACKAGES}" VERBATIM)
  foreach(target velkarn-host ZenbarCloud)
    if(TARGET ${target})
      add_dependencies(debian-packages ${target})
    endif()
  endforeach()
endif()
