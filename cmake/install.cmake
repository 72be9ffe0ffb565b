# Install rules and the Debian package.
#
#   cmake --install BUILD [--prefix /usr/local]   the programs, their man pages, parlowen.service
#   tools/package.sh                              parlowen_VERSION_ARCH.deb (and parlowen-console)
#
# Two components: "server" (parlowen-server, parlowen-ctl, parlowen-client, their man pages and
# the systemd unit; the package "parlowen", which creates the parlowen user and /var/lib/parlowen)
# and "console" (parlowen-console and its man page; the package "parlowen-console", built when Qt
# is). Both packages hold /usr/share/doc/PACKAGE and their lintian overrides.
include(GNUInstallDirs)

set(PARLOWEN_SYSTEMD_UNIT_DIR "lib/systemd/system"
    CACHE STRING "Folder of the systemd unit, below the install prefix unless absolute")
if(PARLOWEN_HAVE_SYSTEMD)
  set(PARLOWEN_SERVICE_TYPE notify)
else()
  set(PARLOWEN_SERVICE_TYPE simple)
endif()

# The programs, each with its man page (docs/man/PROGRAM.SECTION) and the component (package) that
# holds both.
set(parlowen_programs "parlowen-server:8:server" "parlowen-ctl:8:server" "parlowen-client:1:server")
if(TARGET parlowen-console)
  list(APPEND parlowen_programs "parlowen-console:1:console")
endif()
set(parlowen_man_outputs "")
foreach(entry IN LISTS parlowen_programs)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 section)
  list(GET entry 2 component)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  # A stripped install (cpack, cmake --install --strip) also drops the compilers' .comment notes,
  # as Debian's own packages do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
  # The man page, compressed as Debian keeps it.
  set(source "${CMAKE_SOURCE_DIR}/docs/man/${program}.${section}")
  set(output "${CMAKE_BINARY_DIR}/man/${program}.${section}.gz")
  add_custom_command(OUTPUT "${output}"
                     COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
                     COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\"" "${source}" "${output}"
                     DEPENDS "${source}" VERBATIM)
  list(APPEND parlowen_man_outputs "${output}")
  install(FILES "${output}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}"
          COMPONENT ${component})
endforeach()
add_custom_target(parlowen-man-pages ALL DEPENDS ${parlowen_man_outputs})

# Each package's /usr/share/doc/PACKAGE: the copyright file (machine-readable) and the Debian
# changelog, compressed as Debian keeps it (the package test checks that its latest entry is this
# version's); and the package's lintian overrides, each with its reason.
set(parlowen_changelog "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz")
add_custom_command(OUTPUT "${parlowen_changelog}"
                   COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
                   COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\""
                           "${CMAKE_SOURCE_DIR}/packaging/debian/changelog" "${parlowen_changelog}"
                   DEPENDS "${CMAKE_SOURCE_DIR}/packaging/debian/changelog" VERBATIM)
add_custom_target(parlowen-changelog ALL DEPENDS "${parlowen_changelog}")
set(parlowen_doc_packages "parlowen:server")
if(TARGET parlowen-console)
  list(APPEND parlowen_doc_packages "parlowen-console:console")
endif()
foreach(entry IN LISTS parlowen_doc_packages)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 component)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/debian/copyright" "${parlowen_changelog}"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME ${package}
          COMPONENT ${component})
endforeach()

# The unit names the installed server, so it is written at install time, when the prefix is known.
install(CODE "
  set(PARLOWEN_UNIT_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/parlowen.service.in\")
  set(PARLOWEN_UNIT_WORK \"${CMAKE_BINARY_DIR}/packaging\")
  set(PARLOWEN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(PARLOWEN_UNIT_DIR \"${PARLOWEN_SYSTEMD_UNIT_DIR}\")
  set(PARLOWEN_SERVICE_TYPE \"${PARLOWEN_SERVICE_TYPE}\")"
  COMPONENT server)
install(SCRIPT "${CMAKE_SOURCE_DIR}/cmake/install_unit.cmake" COMPONENT server)

# The Debian packages (cpack -G DEB, as tools/package.sh runs it). Each description's first line
# is its summary.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlowen)
set(CPACK_PACKAGE_VENDOR "Parlowen")
set(CPACK_PACKAGE_CONTACT "Parlowen developers <developers@parlowen.invalid>")
# Installs into the staging folder with DESTDIR and the real prefix /usr (whatever this build's
# CMAKE_INSTALL_PREFIX), so that the unit names /usr/bin/parlowen-server.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server)
if(TARGET parlowen-console)
  list(APPEND CPACK_COMPONENTS_ALL console)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME parlowen)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/debian/postinst"
    "${CMAKE_SOURCE_DIR}/packaging/debian/prerm"
    "${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "game-lobby server\nparlowen-server, the lobby server that the parlowen.service unit runs on\n/var/lib/parlowen, parlowen-ctl, which sends it operator commands, and\nparlowen-client, a command-line client of its protocol.")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME parlowen-console)
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "game-lobby server with a console window\nparlowen-console runs the Parlowen lobby server with its Qt console window and\ntray icon.")
include(CPack)
