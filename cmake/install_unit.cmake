# Runs at install time, when the prefix is known (cmake --install --prefix P, or the package's
# /usr): writes parlowen.service with the installed server's path and installs it.
# Set by the install(CODE) before it: PARLOWEN_UNIT_TEMPLATE, PARLOWEN_UNIT_WORK, PARLOWEN_BINDIR,
# PARLOWEN_UNIT_DIR, PARLOWEN_SERVICE_TYPE.
foreach(dir PARLOWEN_BINDIR PARLOWEN_UNIT_DIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(PARLOWEN_SERVER_PATH "${PARLOWEN_BINDIR}/parlowen-server")
configure_file("${PARLOWEN_UNIT_TEMPLATE}" "${PARLOWEN_UNIT_WORK}/parlowen.service" @ONLY)
file(INSTALL "${PARLOWEN_UNIT_WORK}/parlowen.service" DESTINATION "${PARLOWEN_UNIT_DIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
