# What `cmake --install` puts where a user of the library expects it:
#   include/                 the public headers
#   lib/                     the library, the platform library, the stand-ins it
#                            links, and beside them the run-time modules it loads
#                            by name or creates by class id
#   bin/ruvsim               the world's command-line tool
#   lib/cmake/RuvAPI64/      the CMake package: find_package(RuvAPI64) gives
#                            RuvAPI64::RuvAPI64 (and RuvAPI64::RuvPlatform)
#   lib/pkgconfig/RuvAPI64.pc
# Every installed module finds the others beside itself, wherever the prefix is.
include(CMakePackageConfigHelpers)

set(ruv_install_libraries RuvAPI64 RuvPlatform RuvSimPhone Ostrum CrandelImport Pellam)
set(ruv_install_runtime_modules Crandel VeskAPI64 DeviceInfoServer PimServer ConMLCodec)

# The build tree keeps its modules in one folder too, so the installed search
# path serves both; a build path padded for rewriting at install time would
# leave empty entries, which the loader reads as the working folder.
set_target_properties(${ruv_install_libraries} ${ruv_install_runtime_modules}
                      PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS ${ruv_install_libraries} ${ruv_install_runtime_modules} LIBRARY DESTINATION lib)

file(GLOB ruv_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${ruv_public_headers} DESTINATION include)

set(ruv_package_dir lib/cmake/RuvAPI64)
configure_file(${PROJECT_SOURCE_DIR}/cmake/RuvAPI64Config.cmake.in
               ${PROJECT_BINARY_DIR}/package/RuvAPI64Config.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/RuvAPI64ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/RuvAPI64Config.cmake
              ${PROJECT_BINARY_DIR}/package/RuvAPI64ConfigVersion.cmake
        DESTINATION ${ruv_package_dir})

# The prefix is found relative to the file, so the installed tree can move.
configure_file(${PROJECT_SOURCE_DIR}/cmake/RuvAPI64.pc.in ${PROJECT_BINARY_DIR}/package/RuvAPI64.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/RuvAPI64.pc DESTINATION lib/pkgconfig)
