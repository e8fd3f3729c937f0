# Helpers shared by the project's CMake files.

# Folders whose code must stay free of platform headers. The Linux backends
# (platform/linux), the programs' entry points and the tests are the only
# places where GLib, GTK, X11, AT-SPI or WebKit may be included.
set(TRALIVO_PLATFORM_FREE_DIRS
  common Tralivo_Quick_Search Tralivo Tralivo_Helper launcher platform/api platform/sim
  CACHE INTERNAL "")

# tralivo_library(NAME DIR <folder> [PLATFORM_FREE] [EXCLUDE <subfolder>...]
#                 [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library made of every .cpp under <folder> except those under the
# excluded subfolders (libraries of their own); a header-only interface
# library while the folder has no sources yet.
function(tralivo_library name)
  cmake_parse_arguments(A "PLATFORM_FREE" "DIR" "PUBLIC_DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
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

# Fails the build when platform-free code includes a platform header.
function(tralivo_check_platform_free)
  set(stamp "${CMAKE_BINARY_DIR}/platform-free.stamp")
  string(REPLACE ";" "," dirs "${TRALIVO_PLATFORM_FREE_DIRS}")
  set(files "")
  foreach(dir IN LISTS TRALIVO_PLATFORM_FREE_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${dir}/*.h" "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND files ${found})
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
