# Compiler settings shared by every target of ours.
function(quill_defaults target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-unused-parameter)
        if(QUILL_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()

if(QUILL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
    # zlib's header from libz-mingw-w64-dev; the plugin binds the functions at link time to
    # the host module (see src/plugin), test programs to the static library.
    find_path(QUILL_ZLIB_INCLUDE zlib.h REQUIRED)
    find_library(QUILL_ZLIB_STATIC NAMES libz.a z REQUIRED)
    add_library(quill_zlib_headers INTERFACE)
    target_include_directories(quill_zlib_headers INTERFACE ${QUILL_ZLIB_INCLUDE})
else()
    find_package(ZLIB REQUIRED)
    add_library(quill_zlib_headers INTERFACE)
    target_link_libraries(quill_zlib_headers INTERFACE ZLIB::ZLIB)
endif()
