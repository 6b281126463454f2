# Build helpers: every subsystem folder becomes one static library of the .cpp files it holds
# (sub-folders included, except main/ which holds program entries).

function(vx_collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  # Match below the folder only: the checkout itself may live under a folder called main/.
  string(REGEX REPLACE "([.+*?^$()\\[\\]|])" "\\\\\\1" root "${CMAKE_SOURCE_DIR}/${dir}")
  list(FILTER srcs EXCLUDE REGEX "^${root}/(.*/)?main/")
  if(dir STREQUAL "platform")
    list(FILTER srcs EXCLUDE REGEX "^${root}/gui/")
  endif()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(vx_add_library name dir)
  vx_collect_sources(srcs ${dir})
  if(NOT srcs)
    # A folder whose code has not arrived yet still gives a library that others can link.
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}.cpp)
    file(WRITE ${stub} "// No sources yet.\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARGN})
  if(dir MATCHES "^imaging" OR dir STREQUAL "platform")
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
endfunction()

# One GoogleTest executable per test folder; every test runs in its own process so that
# each gets its own temporary HOME.
function(vx_add_test_folder name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(dir STREQUAL "tests/platform")
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/platform/gui/")
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE vx_test_support ${ARGN})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
