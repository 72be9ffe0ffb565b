# Debian's hardening flags for the optimised builds (Release, RelWithDebInfo, MinSizeRel): the
# programs that the package ships are built with them, and the package test checks them in the
# binaries. _FORTIFY_SOURCE needs optimisation, so Debug builds go without; the sanitizer and fuzz
# builds (ThreadSanitizer's too) bring their own instrumentation and go without.
#
# The flags come from dpkg-buildflags with every hardening feature on (bindnow is off by
# default), less what it says about optimisation, debug information and source paths, which stay
# the build type's. Without dpkg-buildflags the same set is given by hand. PIE is the compiler's
# default on Debian (dpkg-buildflags reports it as built in); the fallback asks for it.
option(PARLOWEN_HARDENING "Build the optimised programs with Debian's hardening flags" ON)

set(PARLOWEN_HARDENED OFF)
if(PARLOWEN_HARDENING AND NOT PARLOWEN_SANITIZE AND NOT PARLOWEN_TSAN AND NOT PARLOWEN_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(PARLOWEN_HARDENED ON)
  find_program(PARLOWEN_DPKG_BUILDFLAGS dpkg-buildflags)
  set(compile_flags "")
  set(link_flags "")
  if(PARLOWEN_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${PARLOWEN_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
      if(kind STREQUAL LDFLAGS)
        list(APPEND link_flags ${flags})
      else()
        list(APPEND compile_flags ${flags})
      endif()
    endforeach()
  else()
    set(compile_flags -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                      -Werror=format-security -fPIE)
    set(link_flags -Wl,-z,relro -Wl,-z,now
                   "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")
  endif()
  add_compile_options(${compile_flags})
  add_link_options(${link_flags})
  message(STATUS "Hardening flags: ${compile_flags} ${link_flags}")
endif()
