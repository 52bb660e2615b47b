# zel_module(NAME SOURCES ... [DEPS ...] [LINK_DEPS ...] [LIBS ...] [HEADERS ...] [CONVERSION])
#   A static library for one module, its alias zel::NAME and the one warning
#   list.
#   DEPS       the modules whose headers NAME includes (and whose code it
#              calls). They must form a DAG; this is checked at configure time.
#   LINK_DEPS  modules NAME calls without including their headers from its
#              own; a cycle through them is allowed, since it only exists at
#              link time.
#   LIBS       system libraries (OpenSSL, threads, ...), not layering-checked.
#   HEADERS    the public headers (default NAME.h when that file exists).
#   CONVERSION adds -Wconversion (modules that read and write wire bytes).
#
# Public headers are reached as "NAME/Header.h" through a folder of their own
# in the build tree (build/include/NAME/NAME/ holds links to them), so a
# module's private headers are on nobody's path but its own sources'
# (relative includes) and no two modules' headers can shadow each other.
#
# A module's sources see its own headers and those of its DEPS, nothing that
# is merely reachable through them. Consumers (tests, programs) get the whole
# closure.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEL_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wpedantic)
set(ZEL_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

function(zel_warnings target)
  target_compile_options(${target} PRIVATE ${ZEL_WARNINGS})
endfunction()

function(zel_module name)
  cmake_parse_arguments(ZM "CONVERSION" "" "SOURCES;DEPS;LINK_DEPS;LIBS;HEADERS" ${ARGN})
  if(NOT ZM_SOURCES)
    message(FATAL_ERROR "zel_module(${name}): SOURCES is required")
  endif()
  add_library(${name} STATIC ${ZM_SOURCES})
  add_library(zel::${name} ALIAS ${name})
  # The platform areas have generic names (rtl, net...): their archives are
  # installed as libzel_<area>.a so that they cannot clash in a shared lib/.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/platform/" in_platform)
  if(in_platform EQUAL 0)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME zel_${name})
  endif()
  zel_warnings(${name})
  if(ZM_CONVERSION)
    target_compile_options(${name} PRIVATE -Wconversion)
  endif()

  if(NOT ZM_HEADERS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.h)
    set(ZM_HEADERS ${name}.h)
  endif()
  set(root ${ZEL_INCLUDE_ROOT}/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${name})
  set(abs_headers "")
  foreach(h IN LISTS ZM_HEADERS)
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/${h})
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "zel_module(${name}): no header ${h}")
    endif()
    get_filename_component(hn ${h} NAME)
    file(CREATE_LINK ${src} ${root}/${name}/${hn} SYMBOLIC)
    list(APPEND abs_headers ${root}/${name}/${hn})
  endforeach()
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${root}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zel>)

  # Installed: the archive, the public headers under include/zel/NAME/ (the
  # private ones stay behind), the exported target and a pkg-config file.
  install(TARGETS ${name} EXPORT zelTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(real_headers "")
  foreach(h IN LISTS ZM_HEADERS)
    list(APPEND real_headers ${CMAKE_CURRENT_SOURCE_DIR}/${h})
  endforeach()
  if(real_headers)
    install(FILES ${real_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zel/${name})
  endif()

  # The module itself compiles with its declared modules' folders only;
  # its consumers link (and include) the whole closure.
  foreach(dep IN LISTS ZM_DEPS)
    target_include_directories(${name} PRIVATE ${ZEL_INCLUDE_ROOT}/${dep})
    target_link_libraries(${name} INTERFACE zel::${dep})
  endforeach()
  foreach(dep IN LISTS ZM_LINK_DEPS)
    target_link_libraries(${name} INTERFACE zel::${dep})
  endforeach()
  if(ZM_LIBS)
    target_link_libraries(${name} PUBLIC ${ZM_LIBS})
    set_property(GLOBAL APPEND PROPERTY ZEL_SYSTEM_LIBS ${ZM_LIBS})
  endif()
  # Cycles in the link graph are allowed; let the linker rescan them.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)

  _zel_pkgconfig(${name} "${ZM_DEPS};${ZM_LINK_DEPS}" "${ZM_LIBS}")

  set_property(GLOBAL APPEND PROPERTY ZEL_MODULES ${name})
  set_property(GLOBAL PROPERTY ZEL_DEPS_${name} "${ZM_DEPS}")
  set_property(GLOBAL PROPERTY ZEL_LINK_DEPS_${name} "${ZM_LINK_DEPS}")
  set_property(GLOBAL PROPERTY ZEL_HEADERS_${name} "${abs_headers}")
  set_property(GLOBAL PROPERTY ZEL_CONVERSION_${name} ${ZM_CONVERSION})
endfunction()

# The pkg-config file of one module: zel-NAME.pc, relative to its own place
# so that the installed tree can move; the system libraries go into Libs
# because the archives are static.
function(_zel_pkgconfig name deps libs)
  set(requires "")
  foreach(d IN LISTS deps)
    if(d)
      string(APPEND requires " zel-${d}")
    endif()
  endforeach()
  set(syslibs "")
  foreach(l IN LISTS libs)
    if(l STREQUAL "OpenSSL::SSL")
      string(APPEND syslibs " -lssl")
    elseif(l STREQUAL "OpenSSL::Crypto")
      string(APPEND syslibs " -lcrypto")
    elseif(l STREQUAL "Threads::Threads")
      string(APPEND syslibs " -pthread")
    elseif(l MATCHES "^LibXml2::")
      string(APPEND syslibs " -lxml2")
    elseif(l MATCHES "^-")
      string(APPEND syslibs " ${l}")
    elseif(NOT l MATCHES "::")
      string(APPEND syslibs " -l${l}")
    endif()
  endforeach()
  get_target_property(out ${name} OUTPUT_NAME)
  if(NOT out)
    set(out ${name})
  endif()
  set(pc ${CMAKE_BINARY_DIR}/pkgconfig/zel-${name}.pc)
  file(CONFIGURE OUTPUT ${pc} CONTENT "prefix=\${pcfiledir}/../..
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/zel

Name: zel-${name}
Description: zel module ${name}
Version: ${PROJECT_VERSION}
Requires:${requires}
Cflags: -I\${includedir}
Libs: -L\${libdir} -l${out}${syslibs}
" @ONLY)
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# zel_program(NAME): installs a program of the delivery into bin/.
function(zel_program name)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# The package that applications find: zelConfig.cmake with its version file
# and the exported zel::<Module> targets. Call once, after every module.
function(zel_package)
  get_property(syslibs GLOBAL PROPERTY ZEL_SYSTEM_LIBS)
  set(ZEL_FIND_DEPENDENCIES "")
  if("OpenSSL::SSL" IN_LIST syslibs OR "OpenSSL::Crypto" IN_LIST syslibs)
    string(APPEND ZEL_FIND_DEPENDENCIES "find_dependency(OpenSSL 3)\n")
  endif()
  if("Threads::Threads" IN_LIST syslibs)
    string(APPEND ZEL_FIND_DEPENDENCIES "find_dependency(Threads)\n")
  endif()
  foreach(l IN LISTS syslibs)
    if(l MATCHES "^LibXml2::")
      string(APPEND ZEL_FIND_DEPENDENCIES "find_dependency(LibXml2)\n")
      break()
    endif()
  endforeach()
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/zel)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zelConfig.cmake.in
    ${CMAKE_BINARY_DIR}/zelConfig.cmake INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/zelConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/zelConfig.cmake ${CMAKE_BINARY_DIR}/zelConfigVersion.cmake
    DESTINATION ${dir})
  install(EXPORT zelTargets NAMESPACE zel:: DESTINATION ${dir})
endfunction()

# zel_test(NAME LABEL unit|server|threads SOURCES ... DEPS ... [LIBS ...]
#          [INTERNAL ...] [TIMEOUT seconds])
#   One GoogleTest executable, its cases discovered by ctest with the label.
#   INTERNAL names modules whose private headers the test may include.
#   Every case has a time-out (default 300 s).
function(zel_test name)
  cmake_parse_arguments(ZT "" "LABEL;TIMEOUT" "SOURCES;DEPS;LIBS;INTERNAL" ${ARGN})
  if(NOT ZT_TIMEOUT)
    set(ZT_TIMEOUT 300)
  endif()
  add_executable(${name} ${ZT_SOURCES})
  zel_warnings(${name})
  foreach(dep IN LISTS ZT_DEPS)
    target_link_libraries(${name} PRIVATE zel::${dep})
  endforeach()
  foreach(m IN LISTS ZT_INTERNAL)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${m},SOURCE_DIR>)
  endforeach()
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} zel::testsupport GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ZT_LABEL} TIMEOUT ${ZT_TIMEOUT})
endfunction()

# Depth-first walk of the header dependencies; a back edge is a cycle.
function(_zel_visit m path)
  get_property(state GLOBAL PROPERTY _ZEL_STATE_${m})
  if(state STREQUAL "done")
    return()
  endif()
  if(state STREQUAL "open")
    message(FATAL_ERROR "Header dependencies form a cycle: ${path} -> ${m}")
  endif()
  set_property(GLOBAL PROPERTY _ZEL_STATE_${m} open)
  get_property(deps GLOBAL PROPERTY ZEL_DEPS_${m})
  foreach(d IN LISTS deps)
    _zel_visit(${d} "${path} -> ${m}")
  endforeach()
  set_property(GLOBAL PROPERTY _ZEL_STATE_${m} done)
endfunction()

# Generates the layering checks; call once, after every module is declared.
#   At configure time: every declared module exists and the header
#   dependencies form a DAG.
#   layercheck_<M>: the symbols M's archive needs that neither M nor its
#                   declared modules (DEPS and LINK_DEPS) define must come from
#                   the system libraries, or the link fails naming them.
#   headercheck_<M>: compiles each public header of M alone (twice, for the
#                   guard), seeing only the folders of M and its DEPS.
function(zel_layering_checks)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(modules GLOBAL PROPERTY ZEL_MODULES)
  get_property(syslibs GLOBAL PROPERTY ZEL_SYSTEM_LIBS)
  if(syslibs)
    list(REMOVE_DUPLICATES syslibs)
  endif()
  foreach(m IN LISTS modules)
    get_property(deps GLOBAL PROPERTY ZEL_DEPS_${m})
    get_property(ldeps GLOBAL PROPERTY ZEL_LINK_DEPS_${m})
    foreach(d IN LISTS deps ldeps)
      if(NOT d IN_LIST modules)
        message(FATAL_ERROR "Module ${m} declares ${d}, which is no module")
      endif()
    endforeach()
  endforeach()
  foreach(m IN LISTS modules)
    _zel_visit(${m} "")
  endforeach()

  set(gen ${CMAKE_BINARY_DIR}/layering)
  file(MAKE_DIRECTORY ${gen})
  file(CONFIGURE OUTPUT ${gen}/main.cpp CONTENT "int main() { return 0; }\n")
  foreach(m IN LISTS modules)
    get_property(deps GLOBAL PROPERTY ZEL_DEPS_${m})
    get_property(ldeps GLOBAL PROPERTY ZEL_LINK_DEPS_${m})
    get_property(headers GLOBAL PROPERTY ZEL_HEADERS_${m})
    set(archives $<TARGET_FILE:${m}>)
    foreach(d IN LISTS deps ldeps)
      list(APPEND archives $<TARGET_FILE:${d}>)
    endforeach()
    add_custom_command(OUTPUT ${gen}/${m}_refs.S
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/layercheck.py ${gen}/${m}_refs.S ${archives}
      DEPENDS ${m} ${deps} ${ldeps} ${PROJECT_SOURCE_DIR}/cmake/layercheck.py
      COMMENT "Symbols ${m} needs from outside its declared modules"
      VERBATIM)
    add_executable(layercheck_${m} ${gen}/main.cpp ${gen}/${m}_refs.S)
    target_link_libraries(layercheck_${m} PRIVATE ${syslibs})

    if(headers)
      set(srcs "")
      foreach(h IN LISTS headers)
        get_filename_component(hn ${h} NAME)
        set(src ${gen}/${m}_${hn}.cpp)
        file(CONFIGURE OUTPUT ${src} CONTENT "#include \"${m}/${hn}\"\n#include \"${m}/${hn}\"\n")
        list(APPEND srcs ${src})
      endforeach()
      add_library(headercheck_${m} OBJECT ${srcs})
      zel_warnings(headercheck_${m})
      get_property(conv GLOBAL PROPERTY ZEL_CONVERSION_${m})
      if(conv)
        target_compile_options(headercheck_${m} PRIVATE -Wconversion)
      endif()
      target_include_directories(headercheck_${m} PRIVATE ${ZEL_INCLUDE_ROOT}/${m})
      foreach(d IN LISTS deps)
        target_include_directories(headercheck_${m} PRIVATE ${ZEL_INCLUDE_ROOT}/${d})
      endforeach()
      # System headers of the module's libraries (OpenSSL, ...).
      get_target_property(mlibs ${m} INTERFACE_LINK_LIBRARIES)
      foreach(l IN LISTS mlibs)
        if(TARGET ${l} AND NOT l MATCHES "^zel::")
          target_link_libraries(headercheck_${m} PRIVATE ${l})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
