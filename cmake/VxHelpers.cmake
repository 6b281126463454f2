# Build helpers. One rule for every target: a named folder becomes one target built from the .cpp
# files below it, and a folder that is itself the folder of another target is left out of its
# parent. Targets are created at the end of the top-level configure step, once every folder has
# been claimed, so the order of the calls does not matter.

define_property(GLOBAL PROPERTY VX_TARGETS BRIEF_DOCS "targets to create" FULL_DOCS "vx targets")
define_property(GLOBAL PROPERTY VX_TARGET_DIRS BRIEF_DOCS "claimed folders" FULL_DOCS "vx folders")

function(vx_claim kind name dir)
  set_property(GLOBAL APPEND PROPERTY VX_TARGETS ${name})
  set_property(GLOBAL APPEND PROPERTY VX_TARGET_DIRS ${dir})
  set_property(GLOBAL PROPERTY VX_KIND_${name} ${kind})
  set_property(GLOBAL PROPERTY VX_DIR_${name} ${dir})
  set_property(GLOBAL PROPERTY VX_DEPS_${name} ${ARGN})
endfunction()

# A static library of the folder's sources.
function(vx_add_library name dir)
  vx_claim(library ${name} ${dir} ${ARGN})
endfunction()

# A program of the folder's sources.
function(vx_add_program name dir)
  vx_claim(program ${name} ${dir} ${ARGN})
endfunction()

# One GoogleTest executable per test folder; every test runs in its own process so that each gets
# its own temporary HOME.
function(vx_add_test_folder name dir)
  vx_claim(tests ${name} ${dir} ${ARGN})
endfunction()

# A folder whose target this configuration does not build: still left out of its parent.
function(vx_leave_out dir)
  set_property(GLOBAL APPEND PROPERTY VX_TARGET_DIRS ${dir})
endfunction()

# The test programs' own code: at -O3 it is half the compile time of the whole build for little gain,
# since the work it checks runs in the libraries, which keep the build type's optimisation. Not lower
# than -O1: unoptimised, the tests' own loops over camera-sized pictures take minutes under the
# sanitizers.
function(vx_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  # Every test file parses GoogleTest and the same few standard headers; parsed once per test program
  # they cost a second less per file.
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <filesystem> <functional> <map> <memory>
                            <string> <vector>)
  # GCC 12 reports std::string's own small-buffer copies as out of bounds in some test files once the
  # standard headers come first (a known false positive of its -O1 inliner).
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds> $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow>)
endfunction()

function(vx_collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  get_property(claimed GLOBAL PROPERTY VX_TARGET_DIRS)
  foreach(other ${claimed})
    string(FIND "${other}/" "${dir}/" at)
    if(at EQUAL 0 AND NOT other STREQUAL dir)
      # Match below the folder only: the checkout itself may live under a folder of any name.
      string(REGEX REPLACE "([.+*?^$()\\[\\]|])" "\\\\\\1" root "${CMAKE_SOURCE_DIR}/${other}/")
      list(FILTER srcs EXCLUDE REGEX "^${root}")
    endif()
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(vx_create_targets)
  get_property(targets GLOBAL PROPERTY VX_TARGETS)
  foreach(name ${targets})
    get_property(kind GLOBAL PROPERTY VX_KIND_${name})
    get_property(dir GLOBAL PROPERTY VX_DIR_${name})
    get_property(deps GLOBAL PROPERTY VX_DEPS_${name})
    vx_collect_sources(srcs ${dir})
    if(kind STREQUAL "library")
      if(NOT srcs)
        # A folder whose code has not arrived yet still gives a library that others can link.
        set(stub ${CMAKE_BINARY_DIR}/stubs/${name}.cpp)
        file(WRITE ${stub} "// No sources yet.\n")
        set(srcs ${stub})
      endif()
      add_library(${name} STATIC ${srcs})
      target_link_libraries(${name} PUBLIC ${deps})
      if(NOT "${deps}" MATCHES "Qt6::")
        # Libraries that do not name Qt themselves (the image library, the platform core) get no moc.
        set_target_properties(${name} PROPERTIES AUTOMOC OFF)
      endif()
    elseif(kind STREQUAL "program")
      add_executable(${name} ${srcs})
      target_link_libraries(${name} PRIVATE ${deps})
    elseif(kind STREQUAL "tests" AND srcs)
      add_executable(${name} ${srcs})
      target_link_libraries(${name} PRIVATE vx_test_support ${deps})
      vx_test_compile_options(${name})
      set(test_props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
      if(VX_SANITIZE STREQUAL "thread")
        # Added to the caller's own options; see the file for why it exists.
        list(APPEND test_props ENVIRONMENT_MODIFICATION
             "TSAN_OPTIONS=string_append: suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
      elseif(VX_SANITIZE STREQUAL "address")
        list(APPEND test_props ENVIRONMENT_MODIFICATION
             "LSAN_OPTIONS=string_append: suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
      endif()
      gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        PROPERTIES ${test_props}
        DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()
