# What `cmake --install` puts in place for programs that use libquillmark, in two components
# so that a package can take each alone:
#   library      lib/libquillmark.so.0.0.3 and its SONAME link libquillmark.so.0, what programs
#                need to run
#   development  the link libquillmark.so, the static libquillmark.a, include/quillmark.h,
#                lib/pkgconfig/quillmark.pc and the CMake package lib/cmake/Quillmark, what
#                programs need to be built
# (lib is the system's library folder, lib/x86_64-linux-gnu with the prefix /usr on Debian.)
# Both pkg-config's file and the CMake package describe the installed files wherever the prefix
# is at install time, `cmake --install --prefix` included.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(quillmark_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmark)

# Programs see the library as Quillmark::quillmark and Quillmark::quillmark_static, the names
# the build tree gives them too.
set_target_properties(quillmark_shared PROPERTIES EXPORT_NAME quillmark)
set_target_properties(quillmark_static PROPERTIES EXPORT_NAME quillmark_static)
install(TARGETS quillmark_shared quillmark_static EXPORT QuillmarkTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/api/include/quillmark.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# ---- Our programs on the installed library --------------------------------------------------
# quill_install_rpath(TARGET): the installed program finds libquillmark.so.0 in the library
# folder of its own prefix (a RUNPATH relative to itself, so any --prefix works), unless that
# folder is one the system searches anyway, as /usr/lib/x86_64-linux-gnu is for the Debian
# package, where a search path of its own would be a fault.
function(quill_install_rpath target)
    include(GNUInstallDirs) # the caller's folder may not have the names
    set(system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES}
                    ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
    if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST system_dirs)
        file(RELATIVE_PATH to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
    endif()
endfunction()

# ---- What a static link needs ---------------------------------------------------------------
# The shared library names its dependencies itself; a static link needs them on its command
# line: zlib, libdeflate, ISA-L and the thread library, which the static target names already,
# and the C++ runtime: the library is C++ inside, and a program in C alone is linked by the C
# compiler, which does not add it.
set(cxx_runtime "")
foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT lib IN_LIST cxx_runtime)
        list(APPEND cxx_runtime ${lib})
        target_link_libraries(quillmark_static INTERFACE $<INSTALL_INTERFACE:${lib}>)
    endif()
endforeach()

# ---- pkg-config -----------------------------------------------------------------------------
# zlib, libdeflate and ISA-L through their own .pc files.
set(QM_PC_REQUIRES_PRIVATE zlib)
if(TARGET PkgConfig::LIBDEFLATE)
    string(APPEND QM_PC_REQUIRES_PRIVATE " libdeflate")
endif()
if(TARGET PkgConfig::LIBISAL)
    string(APPEND QM_PC_REQUIRES_PRIVATE " libisal")
endif()
list(TRANSFORM cxx_runtime PREPEND -l OUTPUT_VARIABLE libs_private)
find_package(Threads REQUIRED)
list(APPEND libs_private ${CMAKE_THREAD_LIBS_INIT})
list(JOIN libs_private " " QM_PC_LIBS_PRIVATE)
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(QM_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(QM_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
# Everything is filled in now but the prefix, which only the install step knows. The file is
# written straight to its place, so that two installs of one build into different prefixes at
# the same time (the tests do that) do not share a file in the build folder.
set(QM_PC_PREFIX @QM_PC_PREFIX@)
set(pc_unprefixed ${CMAKE_CURRENT_BINARY_DIR}/quillmark.pc.unprefixed)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quillmark.pc.in ${pc_unprefixed} @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
    set(pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "set(QM_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(pc_file \"\$ENV{DESTDIR}${pc_dir}/quillmark.pc\")
    message(STATUS \"Installing: \${pc_file}\")
    configure_file(\"${pc_unprefixed}\" \"\${pc_file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")" COMPONENT development)

# ---- CMake package --------------------------------------------------------------------------
# libdeflate and ISA-L have no CMake package of their own, only .pc files: the static target
# names the targets that pkg-config's module makes of them, so the package makes them again.
set(QM_CONFIG_PKG_DEPENDENCIES "")
foreach(dependency LIBDEFLATE:libdeflate LIBISAL:libisal)
    string(REPLACE ":" ";" dependency ${dependency})
    list(GET dependency 0 prefix)
    list(GET dependency 1 module)
    if(TARGET PkgConfig::${prefix})
        string(APPEND QM_CONFIG_PKG_DEPENDENCIES "
if(NOT TARGET PkgConfig::${prefix})
    find_dependency(PkgConfig)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
    if(NOT TARGET PkgConfig::${prefix})
        set(Quillmark_FOUND FALSE)
        set(Quillmark_NOT_FOUND_MESSAGE \"${module} was not found through pkg-config\")
        return()
    endif()
endif()")
    endif()
endforeach()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuillmarkConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/QuillmarkConfig.cmake
                              INSTALL_DESTINATION ${quillmark_cmake_dir})
# The SONAME changes with the major version only, and so does what a caller may rely on.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuillmarkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(EXPORT QuillmarkTargets NAMESPACE Quillmark:: DESTINATION ${quillmark_cmake_dir}
        COMPONENT development)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuillmarkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QuillmarkConfigVersion.cmake
        DESTINATION ${quillmark_cmake_dir} COMPONENT development)
