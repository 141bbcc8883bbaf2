# Run at install time (install(SCRIPT)): a package's documentation folder,
# PREFIX/share/doc/PACKAGE, with its files and its Debian changelog.
#
# Set by the caller: ZENBAR_DOCUMENTED_PACKAGE, ZENBAR_DOCUMENTED_VERSION (the
# changelog.in's @ZENBAR_DOCUMENTED_VERSION@), ZENBAR_DOCUMENTATION_FILES,
# ZENBAR_CHANGELOG.

# file(INSTALL) adds DESTDIR (the package's staging folder) by itself; the
# other commands are given it explicitly.
set(documentationFolder "${CMAKE_INSTALL_PREFIX}/share/doc/${ZENBAR_DOCUMENTED_PACKAGE}")
file(INSTALL ${ZENBAR_DOCUMENTATION_FILES} DESTINATION "${documentationFolder}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Compressed as Debian wants it: gzip -9, without a name or a time stamp, so
# that the same sources give the same package.
function(zenbar_install_gzipped source destination)
  set(uncompressed "$ENV{DESTDIR}${destination}")
  configure_file("${source}" "${uncompressed}" @ONLY)
  execute_process(COMMAND gzip -9nf "${uncompressed}" RESULT_VARIABLE gzipStatus)
  if(NOT gzipStatus EQUAL 0)
    message(FATAL_ERROR "Cannot compress ${uncompressed}")
  endif()
  file(CHMOD "${uncompressed}.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS "Installing: ${uncompressed}.gz")
endfunction()

zenbar_install_gzipped("${ZENBAR_CHANGELOG}" "${documentationFolder}/changelog.Debian")
