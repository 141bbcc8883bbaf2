# Installation and the Debian package.
#
#   cmake --install BUILD [--prefix PREFIX]   places velkarn-host, the plug-in,
#                                              the explorer's web libraries and
#                                              a sample configuration
#   (cd BUILD && cpack -G DEB)                 builds zenbar-cloud_VERSION_ARCH.deb
#
# Layout below the prefix:
#   bin/velkarn-host
#   lib/velkarn-host/plugins/libZenbarCloud.so          (the plug-in; its web
#                                                         application is inside)
#   share/velkarn-host/explorer/...                     (jQuery, for the
#                                                         explorer page)
#   share/doc/zenbar-cloud/                             (README, copyright, changelog)
# and, for the prefix /usr (the package), /etc/velkarn-host/velkarn-host.json
# (the configuration, a conffile) and /lib/systemd/system/velkarn-host.service;
# for another prefix, the same below PREFIX/etc and PREFIX/lib.
#
# The package's maintainer scripts (Host/Packaging) create the system user
# velkarn and its storage folder /var/lib/velkarn-host (mode 0700), and
# enable the service.
include(GNUInstallDirs)

set(ZENBAR_PLUGIN_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/velkarn-host/plugins")
set(ZENBAR_DATA_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/velkarn-host")

if(TARGET velkarn-host)
  install(TARGETS velkarn-host RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

  # The explorer page serves these files from share/velkarn-host/explorer
  # beside the installed executable, with the same paths as in node_modules.
  # A build tree without them still builds and tests; only its installation
  # would lack the explorer's libraries, hence a warning rather than an error.
  set(explorerModules "${PROJECT_SOURCE_DIR}/Host/Explorer/node_modules")
  set(explorerFiles "jquery/dist/jquery.min.js" "jquery/LICENSE.txt")
  foreach(file ${explorerFiles})
    if(EXISTS "${explorerModules}/${file}")
      get_filename_component(fileFolder "${file}" DIRECTORY)
      install(FILES "${explorerModules}/${file}" DESTINATION "${ZENBAR_DATA_INSTALL_DIR}/explorer/${fileFolder}")
    else()
      message(WARNING "${explorerModules}/${file} is missing, so the installed explorer page will lack it: "
                      "run scripts/install-dependencies.sh (npm ci in Host/Explorer), then configure again.")
    endif()
  endforeach()
endif()

if(TARGET ZenbarCloud)
  install(TARGETS ZenbarCloud LIBRARY DESTINATION "${ZENBAR_PLUGIN_INSTALL_DIR}" NAMELINK_SKIP)
  # The host loads the plug-in by the unversioned name that the sample
  # configuration gives.
  install(CODE "
    file(CREATE_LINK \"$<TARGET_FILE_NAME:ZenbarCloud>\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZENBAR_PLUGIN_INSTALL_DIR}/libZenbarCloud.so\" SYMBOLIC)")
endif()

install(CODE "
  set(ZENBAR_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(ZENBAR_PLUGIN_INSTALL_DIR \"${ZENBAR_PLUGIN_INSTALL_DIR}\")
  set(ZENBAR_PACKAGE_VERSION \"${ZENBAR_PACKAGE_VERSION}\")")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/InstallService.cmake")

set(CPACK_PACKAGE_NAME "zenbar-cloud")
set(CPACK_PACKAGE_VENDOR "Zenbar")
set(CPACK_PACKAGE_CONTACT "Zenbar <support@zenbar.cloud>")
# The version and its revision, as cmake/Versions.cmake computes them.
set(CPACK_PACKAGE_VERSION "${ZENBAR_HOST_VERSION}+${ZENBAR_PLUGIN_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${ZENBAR_PACKAGE_REVISION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DICOM cloud synchronisation plug-in and Velkarn stand-in server")
set(CPACK_PACKAGE_DESCRIPTION
    "Zenbar Cloud keeps the DICOM instances of a Velkarn server synchronised
with a Zenbar cloud destination, configured from a web dashboard.
The package also ships velkarn-host, a small DICOM server that loads the
plug-in, as the service velkarn-host.")
# The package installs into a staging DESTDIR with the real prefix, so that
# the paths written at install time are those of the installed system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The installed configuration verifies HTTPS destinations against the
# system's bundle, which the host checks at start-up.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, ca-certificates")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zenbar.cloud/")
# Maintainer scripts and the list of conffiles; dpkg wants the scripts 0755
# and the list 0644 whatever the sources' modes.
file(WRITE "${PROJECT_BINARY_DIR}/Packaging/conffiles" "/etc/velkarn-host/velkarn-host.json\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/Host/Packaging/postinst" "${PROJECT_SOURCE_DIR}/Host/Packaging/prerm"
    "${PROJECT_SOURCE_DIR}/Host/Packaging/postrm" "${PROJECT_BINARY_DIR}/Packaging/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
