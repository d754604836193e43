# Run by CPack on its staging tree just before the .deb is made: strips the programs
# as Debian does (symbols, and the compiler's .comment and .note sections), gzips the
# manual pages, and adds the copyright file and changelog that every Debian package
# carries, and the package's lintian overrides.
# Every mode in the package is then set here, whatever the umask of the build was.
# A plain `make install` keeps the binary and the manual page as built and installs
# none of the rest.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_TOVREK_STRIP}" --remove-section=.comment --remove-section=.note
                          "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB pages "${root}/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(CHMOD "${root}/share/doc" "${doc}" PERMISSIONS ${dir_mode})
configure_file("${CPACK_TOVREK_COPYRIGHT}" "${doc}/copyright" COPYONLY)
execute_process(COMMAND gzip -9nc "${CPACK_TOVREK_CHANGELOG}"
                OUTPUT_FILE "${doc}/changelog.Debian.gz" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian.gz" PERMISSIONS ${file_mode})

set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(CHMOD "${root}/share/lintian" "${overrides}" PERMISSIONS ${dir_mode})
configure_file("${CPACK_TOVREK_LINTIAN_OVERRIDES}" "${overrides}/${CPACK_PACKAGE_NAME}" COPYONLY)
file(CHMOD "${overrides}/${CPACK_PACKAGE_NAME}" PERMISSIONS ${file_mode})

# Folders 0755, programs 0755, every other file 0644: the staging tree was made under
# the builder's umask, and the package must not depend on it.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_SYMLINK "${entry}")
    continue()
  endif()
  get_filename_component(folder "${entry}" DIRECTORY)
  if(IS_DIRECTORY "${entry}" OR folder STREQUAL "${root}/bin")
    file(CHMOD "${entry}" PERMISSIONS ${dir_mode})
  else()
    file(CHMOD "${entry}" PERMISSIONS ${file_mode})
  endif()
endforeach()
