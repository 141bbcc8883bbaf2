# The versions of what the build makes, read from the sources so that the
# package, its changelog and the programs cannot disagree:
#   ZENBAR_HOST_VERSION     the Velkarn version that velkarn-host reports
#   ZENBAR_PLUGIN_VERSION   the Zenbar Cloud plug-in's version
#   ZENBAR_PACKAGE_VERSION  the Debian package's: "HOST+PLUGIN-REVISION"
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
# The revision of the package itself: raise it when only the packaging
# changes, and add a changelog entry (Host/Packaging/changelog.in).
set(ZENBAR_PACKAGE_REVISION 1)
set(ZENBAR_PACKAGE_VERSION "${ZENBAR_HOST_VERSION}+${ZENBAR_PLUGIN_VERSION}-${ZENBAR_PACKAGE_REVISION}")
