# Run by CPack on the staging tree before the DEB generator packs it: the
# manual pages and the changelog compressed as the packaging rules ask
# (gzip -9n, no name or time stamp, so that equal inputs give equal packages).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/*.[0-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB prefix LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
file(MAKE_DIRECTORY "${prefix}/${KARVOLD_DOCDIR}")
configure_file("${KARVOLD_CHANGELOG}" "${prefix}/${KARVOLD_DOCDIR}/changelog" COPYONLY)
execute_process(COMMAND gzip -9nf "${prefix}/${KARVOLD_DOCDIR}/changelog" COMMAND_ERROR_IS_FATAL ANY)
