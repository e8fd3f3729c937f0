# Helpers shared by the project's CMake files.

# tralivo_library(NAME DIR <folder> [PLATFORM_FREE] [EXCLUDE <subfolder>...]
#                 [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library made of every .cpp under <folder> except those under the
# excluded subfolders (libraries of their own); a header-only interface
# library while the folder has no sources yet. PLATFORM_FREE marks the folder
# as one whose code includes no platform header and no Linux backend: the
# Linux backends (platform/linux), the programs' entry points and the tests
# are the only places where GLib, GTK, X11, AT-SPI or WebKit may be included.
# The flag is the one list of such folders; tralivo_check_platform_free()
# checks every folder so marked.
function(tralivo_library name)
  cmake_parse_arguments(A "PLATFORM_FREE" "DIR" "PUBLIC_DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  if(A_PLATFORM_FREE)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}")
    if(folder STREQUAL "")
      set(folder ".")
    endif()
    set_property(GLOBAL APPEND PROPERTY TRALIVO_PLATFORM_FREE_DIRS "${folder}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp")
  foreach(sub IN LISTS A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/${sub}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_PUBLIC_DEPS})
  endif()
endfunction()

# Fails the build when platform-free code includes a platform header or a
# Linux backend, or when any header includes X11 (see CheckPlatformFree.cmake).
# Call it last, once every library has been declared.
function(tralivo_check_platform_free)
  set(stamp "${CMAKE_BINARY_DIR}/platform-free.stamp")
  get_property(free_dirs GLOBAL PROPERTY TRALIVO_PLATFORM_FREE_DIRS)
  list(REMOVE_DUPLICATES free_dirs)
  string(REPLACE ";" "," dirs "${free_dirs}")
  set(files "")
  foreach(dir IN LISTS free_dirs)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  # Every header of the sources (build folders and hidden ones are not ours).
  file(GLOB tops LIST_DIRECTORIES true RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/*")
  foreach(top IN LISTS tops)
    if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${top}" AND NOT top MATCHES "^(build|\\.)")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${top}/*.h")
      list(APPEND files ${found})
    endif()
  endforeach()
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
            -DDIRS=${dirs} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckPlatformFree.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/CheckPlatformFree.cmake
    VERBATIM
    COMMENT "Checking that platform-free code includes no platform header")
  add_custom_target(check_platform_free ALL DEPENDS "${stamp}")
  add_test(NAME platform_free_headers
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
            -DDIRS=${dirs}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckPlatformFree.cmake)
endfunction()

# One GoogleTest executable per folder under tests/unit and tests/integration.
function(tralivo_test_folders kind)
  cmake_parse_arguments(A "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB dirs LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${kind}/*")
  foreach(dir IN LISTS dirs)
    if(NOT IS_DIRECTORY "${dir}")
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    if(NOT sources)
      continue()
    endif()
    get_filename_component(area "${dir}" NAME)
    set(target "${kind}_${area}")
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${A_LABELS}" TIMEOUT 120)
  endforeach()
endfunction()

# Compiles tests/compile/HeaderOrder.cpp: every header of the Linux backends,
# then every header of the platform-free folders, in one translation unit, so
# that no backend header can break a name declared after it. Call it after
# tralivo_check_platform_free().
function(tralivo_check_header_order)
  set(gen "${CMAKE_BINARY_DIR}/header-order")
  get_property(free_dirs GLOBAL PROPERTY TRALIVO_PLATFORM_FREE_DIRS)
  list(REMOVE_DUPLICATES free_dirs)
  file(GLOB_RECURSE backend CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
    "${PROJECT_SOURCE_DIR}/platform/linux/*.h")
  set(free "")
  foreach(dir IN LISTS free_dirs)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND free ${found})
  endforeach()
  foreach(list IN ITEMS backend free)
    list(SORT ${list})
    set(lines "")
    foreach(h IN LISTS ${list})
      string(APPEND lines "#include \"${h}\"\n")
    endforeach()
    set(name "${list}")
    if(name STREQUAL "free")
      set(name "platform_free")
    endif()
    file(CONFIGURE OUTPUT "${gen}/${name}_headers.inc" CONTENT "${lines}")
  endforeach()
  add_library(header_order OBJECT "${PROJECT_SOURCE_DIR}/tests/compile/HeaderOrder.cpp")
  target_include_directories(header_order PRIVATE "${gen}")
  # The backends' own headers may include GLib and AT-SPI (never X11).
  target_link_libraries(header_order PRIVATE
    tralivo_everything tralivo_linux tralivo_sim tralivo_service_engine PkgConfig::ATSPI)
endfunction()
