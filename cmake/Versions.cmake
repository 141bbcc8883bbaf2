# The versions of what the build makes, read from the sources so that the
# packages, their changelogs and the programs cannot disagree:
#   ZENBAR_HOST_VERSION             the Velkarn version that velkarn-host reports
#   ZENBAR_PLUGIN_VERSION           the Zenbar Cloud plug-in's version
#   ZENBAR_HOST_PACKAGE_VERSION     the velkarn-host package's: "HOST-REVISION"
#   ZENBAR_PLUGIN_PACKAGE_VERSION   the zenbar-cloud package's:
#                                   "EPOCH:PLUGIN-REVISION"
function(zenbar_read_quoted_define file name result)
  file(STRINGS "${file}" line REGEX "^#define ${name} \"[^\"]+\"")
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" value "${line}")
  if(NOT value)
    message(FATAL_ERROR "No #define ${name} \"...\" in ${file}")
  endif()
  set(${result} "${value}" PARENT_SCOPE)
endfunction()

zenbar_read_quoted_define("${PROJECT_SOURCE_DIR}/Host/Sources/HostVersion.h" VELKARN_HOST_VERSION ZENBAR_HOST_VERSION)
zenbar_read_quoted_define("${PROJECT_SOURCE_DIR}/Plugin/Plugin.h" ZENBAR_CLOUD_PLUGIN_VERSION ZENBAR_PLUGIN_VERSION)

# The revisions of the packages themselves: raise one when only its packaging
# changes, and add an entry to its changelog (Host/Packaging/changelog.in,
# Plugin/Packaging/changelog.in).
set(ZENBAR_HOST_PACKAGE_REVISION 1)
set(ZENBAR_PLUGIN_PACKAGE_REVISION 1)
# zenbar-cloud was once one package holding both programs, versioned
# "HOST+PLUGIN-REVISION" (2.0.0+0.1-1). Its version now follows the plug-in's
# alone, which sorts lower; the epoch keeps it an upgrade. Never lower it.
set(ZENBAR_PLUGIN_PACKAGE_EPOCH 1)

set(ZENBAR_HOST_PACKAGE_VERSION "${ZENBAR_HOST_VERSION}-${ZENBAR_HOST_PACKAGE_REVISION}")
set(ZENBAR_PLUGIN_PACKAGE_VERSION
    "${ZENBAR_PLUGIN_PACKAGE_EPOCH}:${ZENBAR_PLUGIN_VERSION}-${ZENBAR_PLUGIN_PACKAGE_REVISION}")
