# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS): puts right what CPack
# 3.25 gets wrong in the -dbgsym packages. Their md5sums name each file by its absolute path in
# CPack's work folder instead of its path in the package, and they lack the documentation folder
# that debhelper gives them: a link to the folder of the package they belong to. Each .ddeb is
# unpacked, mended and packed again with dpkg-deb, every time SOURCE_DATE_EPOCH.
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.ddeb$")
    continue()
  endif()
  get_filename_component(folder ${package_file} DIRECTORY)
  set(tree ${folder}/mend)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package_file} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --field ${package_file} Package
                  OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" owner ${package})

  file(READ ${tree}/DEBIAN/md5sums md5sums)
  string(REGEX REPLACE "([0-9a-f]+  )[^\n]*/(usr/lib/debug/)" "\\1\\2" md5sums "${md5sums}")
  file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${package} SYMBOLIC)
  # Debug files are data, not programs.
  file(GLOB_RECURSE debug_files ${tree}/usr/lib/debug/*.debug)
  file(CHMOD ${debug_files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  execute_process(COMMAND find ${tree} -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package_file}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
