# What `cmake --install` puts where, under the prefix the programs were
# built with (DORVAK_PREFIX): the user programs in bin/, the agent's helper
# where the agent starts it, the manual pages, the bash completion, the
# agent's systemd user unit and the folder of the system configuration.

# Installing needs only what it installs, not the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The six programs alone, for a build that only runs them.
add_custom_target(programs)
foreach(program ${BRENVIX_PROGRAMS})
  if(TARGET ${program})
    add_dependencies(programs ${program})
  endif()
endforeach()

set(BRENVIX_USER_PROGRAMS keysmith keykeeper keyfeed hostprobe hostsigner)
foreach(program ${BRENVIX_USER_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
if(TARGET tokenbridge)
  install(TARGETS tokenbridge RUNTIME DESTINATION ${BRENVIX_HELPER_SUBDIR})
endif()

# hostsigner reads the host keys only as their owner: set-user-id root, mode
# 4711, when root installs it (packaging runs as root or under fakeroot).
install(CODE [[
  set(signer "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/hostsigner")
  execute_process(COMMAND id -u OUTPUT_VARIABLE installing_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS "${signer}" AND installing_uid STREQUAL "0")
    file(CHMOD "${signer}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_EXECUTE WORLD_EXECUTE SETUID)
    message(STATUS "Set-user-id root: ${signer}")
  elseif(EXISTS "${signer}")
    message(STATUS "Not installing as root: ${signer} is installed without its set-user-id bit; "
                   "as root: chown root ${signer} && chmod 4711 ${signer}")
  endif()
]])

# Manual pages: the paths they name are those of this build's installation
# (@MAN_SSHDIR@ and the others in the pages' sources, with roff's escaped
# hyphens), compressed as the manual reader and Debian expect.
set(BRENVIX_UNIT_DIR lib/systemd/user)
foreach(path SSHDIR:${DORVAK_SYSCONFDIR}/ssh
             HELPER:${DORVAK_PREFIX}/${BRENVIX_HELPER_SUBDIR}/tokenbridge
             UNIT:${DORVAK_PREFIX}/${BRENVIX_UNIT_DIR}/keykeeper.service)
  string(REGEX REPLACE ":.*" "" name "${path}")
  string(REGEX REPLACE "^[A-Z]+:" "" value "${path}")
  string(REPLACE "-" "\\-" MAN_${name} "${value}")
endforeach()
file(GLOB BRENVIX_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[18])
set(compressed_pages)
foreach(page ${BRENVIX_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  configure_file(${page} ${CMAKE_BINARY_DIR}/man/${name} @ONLY)
  set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/man/${name} > ${out}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${name} VERBATIM)
  list(APPEND compressed_pages ${out})
  install(FILES ${out} DESTINATION share/man/man${section})
endforeach()
add_custom_target(manpages ALL DEPENDS ${compressed_pages})

# Completion of the programs' options for bash: one script, installed under
# each program's name where bash-completion looks for a command's
# completion (under the prefix of the command's own folder).
foreach(program ${BRENVIX_PROGRAMS})
  install(FILES ${CMAKE_SOURCE_DIR}/dist/completion.bash
          DESTINATION share/bash-completion/completions RENAME ${program})
endforeach()

# The agent as a systemd user service, on a socket in $XDG_RUNTIME_DIR.
configure_file(${CMAKE_SOURCE_DIR}/dist/keykeeper.service.in
               ${CMAKE_BINARY_DIR}/dist/keykeeper.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dist/keykeeper.service DESTINATION ${BRENVIX_UNIT_DIR})

install(DIRECTORY DESTINATION ${DORVAK_SYSCONFDIR}/ssh)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/dist/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/dist/changelog > ${CMAKE_BINARY_DIR}/dist/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/dist/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/dist/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/dist/copyright
        ${CMAKE_BINARY_DIR}/dist/changelog.gz
        DESTINATION share/doc/dorvak-brenvix)
