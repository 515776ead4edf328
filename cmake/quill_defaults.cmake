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

if(NOT WIN32)
    # 64-bit file offsets and times on 32-bit builds too: volumes of 2 GiB and more, seeks
    # past 4 GiB, directory listings on large file systems, and DOS stamps after 2038 (they
    # reach 2107). 64-bit builds have them already; the platform code checks at compile time.
    add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

if(EMSCRIPTEN)
    # emscripten turns exceptions off unless asked, and a throw then aborts; the library
    # catches bad_alloc at its border and must keep doing so in the browser. WebAssembly's own
    # exceptions cost nothing until one is thrown, unlike emscripten's JavaScript-based ones.
    add_compile_options(-fwasm-exceptions)
    add_link_options(-fwasm-exceptions)
    # The module for browsers with WebAssembly SIMD (scripts/build-web builds both): the
    # decoder's SSE2 paths through emscripten's SSE2 header, which the move-to-front list makes
    # worth about a tenth of a block-sorting entry's time.
    if(QUILL_WASM_SIMD)
        add_compile_options(-msimd128 -msse2)
        add_link_options(-msimd128)
    endif()
endif()

if(QUILL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(QUILL_TSAN)
    # The tests run with TSAN_OPTIONS=halt_on_error=1 (scripts/test-all): a report then ends the
    # process at once with the sanitizer's status, which a test sees even from a program that
    # leaves through _exit and so never reaches the end-of-run summary.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(QUILL_FUZZ)
    # Coverage for libFuzzer in every library; the fuzz programs add the fuzzer's main.
    # An undefined-behaviour report must stop the run, or the fuzzer would count it as a pass.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined
                        -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/coverage-ignore.txt)
    add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
    # Windows programs carry their own C++ runtime: the host loads no DLL of the toolchain's,
    # and the emulator finds none.
    add_link_options(-static-libgcc -static-libstdc++)
    # Debugging information for the DLL's separate debug file (the shipped DLL is stripped):
    # -g never changes the code gcc generates.
    add_compile_options(-g)
    # zlib's header from libz-mingw-w64-dev; the plugin binds the functions at link time to
    # the host module (see src/plugin), test programs to the static library.
    find_path(QUILL_ZLIB_INCLUDE zlib.h REQUIRED)
    find_library(QUILL_ZLIB_STATIC NAMES libz.a z REQUIRED)
    add_library(quill_zlib_headers INTERFACE)
    target_include_directories(quill_zlib_headers INTERFACE ${QUILL_ZLIB_INCLUDE})
    # Programs bind the static library; a target with QUILL_ZLIB_FROM_HOST (the plugin DLL)
    # imports zlib from the host instead.
    target_link_libraries(quill_zlib_headers INTERFACE
        $<$<NOT:$<BOOL:$<TARGET_PROPERTY:QUILL_ZLIB_FROM_HOST>>>:${QUILL_ZLIB_STATIC}>)
else()
    find_package(ZLIB REQUIRED)
    add_library(quill_zlib_headers INTERFACE)
    target_link_libraries(quill_zlib_headers INTERFACE ZLIB::ZLIB)
endif()
