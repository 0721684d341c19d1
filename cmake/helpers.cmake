# add_subdirectories_present(a b c): adds each listed folder that has a CMakeLists.txt,
# so a subsystem can land its folder without touching the file that lists it.
function(add_subdirectories_present)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# tickwatch_test(name SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
# Its cases carry the label "unit-" and the name of the folder that declares them
# ("unit-runtime", "unit-app"), so that a build that makes only some test programs (scripts/tsan)
# can run just theirs with `ctest -L`.
function(tickwatch_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS unit-${folder})
endfunction()
