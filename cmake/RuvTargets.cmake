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

# A shared module must resolve every symbol when it is linked, except where
# clang sanitizes it: clang's sanitizer runtimes come with the main program
# only, so a module's calls into them resolve when it is loaded.
function(ruv_strict_links target)
  set(clang_sanitizes FALSE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (RUV_FUZZ OR RUV_SANITIZE OR RUV_TSAN))
    set(clang_sanitizes TRUE)
  endif()
  if(NOT clang_sanitizes)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# The names public headers mark for export: each function declared on a line
# that starts with `marker`, and each class declared `class <class_marker> Name`.
function(ruv_marked_names out_functions out_classes marker class_marker)
  set(functions)
  set(classes)
  foreach(header IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    file(READ ${header} text)
    string(REGEX MATCHALL "(^|\n)${marker} [^;{(]*[ *&][A-Za-z_][A-Za-z0-9_]*\\(" found "${text}")
    foreach(declaration IN LISTS found)
      string(REGEX REPLACE ".*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
      list(APPEND functions ${name})
    endforeach()
    if(class_marker)
      string(REGEX MATCHALL "class ${class_marker} [A-Za-z_][A-Za-z0-9_]*" found "${text}")
      foreach(declaration IN LISTS found)
        string(REGEX REPLACE ".* " "" name "${declaration}")
        list(APPEND classes ${name})
      endforeach()
    endif()
  endforeach()
  set(${out_functions} ${functions} PARENT_SCOPE)
  set(${out_classes} ${classes} PARENT_SCOPE)
endfunction()

# Links a shared library with a version script: the names its public headers
# mark are the version node `node`; a marked class brings its members, virtual
# table and type information, so that callers can derive from it. With
# PRIVATE_NODE the library also gives the tree's own modules its C++ names
# (never those of the standard library) under that second node, which no
# installed header declares. Everything else stays local, standard-library
# instantiations and type information included.
function(ruv_export_marked target node)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "MARKER;CLASS_MARKER;PRIVATE_NODE" "HEADERS")
  ruv_marked_names(functions classes "${ARG_MARKER}" "${ARG_CLASS_MARKER}" ${ARG_HEADERS})
  set(script "${node} {\n  global:\n")
  foreach(name IN LISTS functions)
    string(APPEND script "    ${name};\n")
  endforeach()
  if(classes)
    string(APPEND script "    extern \"C++\" {\n")
    foreach(name IN LISTS classes)
      string(APPEND script "      ${name}::*;\n      \"vtable for ${name}\";\n"
                           "      \"typeinfo for ${name}\";\n      \"typeinfo name for ${name}\";\n")
    endforeach()
    string(APPEND script "    };\n")
  endif()
  if(ARG_PRIVATE_NODE)
    # Mangled names of functions, variables, virtual tables and type information
    # outside namespace std (whose nested names start "_ZNSt", "_ZSt" and so on).
    string(APPEND script "};\n${ARG_PRIVATE_NODE} {\n  global:\n"
                         "    _Z[0-9]*; _ZN[0-9]*; _ZNK[0-9]*; _ZT[VIS][0-9N]*; _Z[a-z][a-z][0-9R]*;\n"
                         "  local:\n    _ZN9__gnu_cxx*;\n")
  else()
    string(APPEND script "  local:\n")
  endif()
  string(APPEND script "    *;\n};\n")
  set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${map_file} CONTENT "${script}" @ONLY)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map_file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map_file})
endfunction()
