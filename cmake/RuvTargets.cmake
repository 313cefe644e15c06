# Sources are collected per folder so that adding a class needs no edit here.
function(ruv_sources out_var)
  set(collected)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND collected ${found})
  endforeach()
  set(${out_var} ${collected} PARENT_SCOPE)
endfunction()

# A GoogleTest binary made of every test file of one folder under tests/:
#   ruv_test_folder(folder libraries... [SOURCES extra.cpp ...])
function(ruv_test_folder folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES")
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT found)
    return()
  endif()
  string(REPLACE "/" "_" name "${folder}")
  set(target ${name}_tests)
  list(TRANSFORM ARG_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_executable(${target} ${found} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "RUV_BIN_DIR=${RUV_BIN_DIR}")
endfunction()

# A shared module must resolve every symbol when it is linked, except in the
# fuzzing build, where clang's sanitizer runtime comes with the main program.
function(ruv_strict_links target)
  if(NOT RUV_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
