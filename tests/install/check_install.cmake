# cmake --install into a fresh prefix, then: every file in its place, the installed programs
# run from there and say the project's version, the host stand-in finds the plugin beside
# itself, the manual page formats without a warning and the completions parse; the library's
# files with their links, and its two components each alone into a prefix of its own, holding
# exactly their part (the Debian packages are made of them).
cmake_minimum_required(VERSION 3.21)

function(fail message)
    message(FATAL_ERROR "install check: ${message}")
endfunction()

set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    fail("cmake --install failed")
endif()

foreach(file bin/quill share/man/man1/quill.1 share/bash-completion/completions/quill
             share/zsh/site-functions/_quill share/doc/quillmark/README.md
             share/doc/quillmark/LICENSE lib/quillmark/morvane-host lib/quillmark/quillmark.so)
    if(NOT EXISTS ${prefix}/${file})
        fail("${file} is not installed")
    endif()
endforeach()

# run(OUT ARGS...): runs an installed program (under the emulator of a cross build) and
# fails unless it exits 0.
function(run out)
    execute_process(COMMAND ${EMULATOR} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE text
                    ERROR_VARIABLE text)
    if(NOT status EQUAL 0)
        fail("${ARGN} exited ${status}: ${text}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The library, where a build has it (not the i386 one, which builds no shared library).
if(HAVE_LIBRARY)
    set(lib ${LIBDIR}/libquillmark)
    set(library_files ${lib}.so.${VERSION} ${lib}.so.0)
    set(development_files ${lib}.so ${lib}.a include/quillmark.h ${LIBDIR}/pkgconfig/quillmark.pc
        ${LIBDIR}/cmake/Quillmark/QuillmarkConfig.cmake
        ${LIBDIR}/cmake/Quillmark/QuillmarkConfigVersion.cmake
        ${LIBDIR}/cmake/Quillmark/QuillmarkTargets.cmake)
    foreach(file ${library_files} ${development_files})
        if(NOT EXISTS ${prefix}/${file})
            fail("${file} is not installed")
        endif()
    endforeach()
    foreach(link .so.0:libquillmark.so.${VERSION} .so:libquillmark.so.0)
        string(REPLACE ":" ";" link ${link})
        list(GET link 0 name)
        list(GET link 1 target)
        file(READ_SYMLINK ${prefix}/${lib}${name} found)
        if(NOT found STREQUAL target)
            fail("${lib}${name} is not a link to ${target} but '${found}'")
        endif()
    endforeach()
    file(STRINGS ${prefix}/${LIBDIR}/pkgconfig/quillmark.pc pc_prefix REGEX "^prefix=")
    if(NOT pc_prefix STREQUAL "prefix=${prefix}")
        fail("quillmark.pc says '${pc_prefix}', not the prefix it was installed to")
    endif()
    foreach(component library development)
        set(part ${BUILD_DIR}/install-check-${component})
        file(REMOVE_RECURSE ${part})
        execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${part}
                                --component ${component}
                        RESULT_VARIABLE status OUTPUT_QUIET)
        if(NOT status EQUAL 0)
            fail("cmake --install --component ${component} failed")
        endif()
        file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${part} ${part}/*)
        # The exported targets' per-configuration file is named after the build type.
        list(FILTER found EXCLUDE REGEX "/QuillmarkTargets-[a-z]+\\.cmake$")
        list(SORT found)
        set(expected ${${component}_files})
        list(SORT expected)
        if(NOT found STREQUAL expected)
            fail("the ${component} component installs '${found}', not '${expected}'")
        endif()
    endforeach()
endif()

run(text ${prefix}/bin/quill --version)
if(NOT text STREQUAL "quill ${VERSION}\n")
    fail("quill --version says '${text}'")
endif()
run(text ${prefix}/lib/quillmark/morvane-host --version)
if(NOT text STREQUAL "morvane-host ${VERSION}\n")
    fail("morvane-host --version says '${text}'")
endif()
run(text ${prefix}/lib/quillmark/morvane-host list ${SOURCE_DIR}/examples/sample.alz)
if(NOT text MATCHES "docs/readme.txt")
    fail("the installed host stand-in did not list the example through its plugin: ${text}")
endif()

file(READ ${prefix}/share/man/man1/quill.1 page)
if(NOT page MATCHES "\"Quillmark ${VERSION}\"")
    fail("the manual page does not carry version ${VERSION}")
endif()
execute_process(COMMAND groff -man -ww -z ${prefix}/share/man/man1/quill.1
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    fail("groff -man -ww finds fault with the manual page: ${warnings}")
endif()

execute_process(COMMAND bash -n ${prefix}/share/bash-completion/completions/quill
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    fail("the bash completion does not parse: ${errors}")
endif()
execute_process(COMMAND zsh -n ${prefix}/share/zsh/site-functions/_quill
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    fail("the zsh completion does not parse: ${errors}")
endif()
