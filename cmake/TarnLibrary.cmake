# One helper for every deliverable, so that visibility, export control and
# warnings are applied identically everywhere.

# tarn_target_warnings(<target> [STRICT])
#   -Wall -Wextra on our code; STRICT adds -Wconversion and friends for code
#   that is dense with size and length arithmetic.
function(tarn_target_warnings target)
    cmake_parse_arguments(W "STRICT" "" "" ${ARGN})
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(W_STRICT)
        target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wshadow)
    endif()
    if(TARN_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# tarn_add_shared_library(<name>
#     VERSION <a.b.c.d> SOVERSION <n>
#     VERSION_SCRIPT <file>          linker version script: what leaves the .so
#     SOURCES <src>...
#     [PUBLIC_HEADERS <hdr>...]      installed as include/<name>/<hdr>
#     [INCLUDE_NAME <dir>]           include/<dir>/ instead of include/<name>/
#     [LINKS <target>...]            public link dependencies
#     [PRIVATE_LINKS <target>...]
#     [WITH_SUPPORT]                 carry a private copy of the support layer
#     [STRICT_WARNINGS]
#     [NO_INSTALL]                   test-only libraries
#     [TEST_OBJECTS])                compile the sources once into the OBJECT
#                                    library <name>_objects and make the
#                                    shared library from it; white-box tests
#                                    link <name>_objects (and tarn_support
#                                    with WITH_SUPPORT) to reach classes and
#                                    seams the library never exports
#
# Everything is hidden unless marked with the library's export macro, and the
# version script's `local: *;` then strips what libstdc++ would otherwise
# leak (namespace std has default visibility, so its template instances are
# exported as weak symbols even under -fvisibility=hidden).
function(tarn_add_shared_library name)
    cmake_parse_arguments(L "WITH_SUPPORT;STRICT_WARNINGS;NO_INSTALL;TEST_OBJECTS"
        "VERSION;SOVERSION;VERSION_SCRIPT;INCLUDE_NAME"
        "SOURCES;PUBLIC_HEADERS;LINKS;PRIVATE_LINKS" ${ARGN})
    if(NOT L_VERSION_SCRIPT)
        message(FATAL_ERROR "${name}: a VERSION_SCRIPT is required")
    endif()
    if(NOT L_INCLUDE_NAME)
        set(L_INCLUDE_NAME ${name})
    endif()

    if(L_TEST_OBJECTS)
        set(_obj ${name}_objects)
        add_library(${_obj} OBJECT ${L_SOURCES})
        set_target_properties(${_obj} PROPERTIES
            POSITION_INDEPENDENT_CODE ON
            CXX_VISIBILITY_PRESET hidden
            C_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
        target_include_directories(${_obj}
            PUBLIC "${CMAKE_BINARY_DIR}/include"
            PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${TARN_GENERATED_INCLUDE_DIR}")
        # Usage requirements only: an OBJECT library has no link step, so a
        # test that links these objects links tarn_support itself.
        if(L_WITH_SUPPORT)
            target_link_libraries(${_obj} PUBLIC tarn_support)
        endif()
        target_link_libraries(${_obj} PUBLIC ${L_LINKS} ${L_PRIVATE_LINKS})
        if(L_STRICT_WARNINGS)
            tarn_target_warnings(${_obj} STRICT)
        else()
            tarn_target_warnings(${_obj})
        endif()
        add_library(${name} SHARED $<TARGET_OBJECTS:${_obj}>)
    else()
        add_library(${name} SHARED ${L_SOURCES})
    endif()
    set_target_properties(${name} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(L_VERSION)
        set_target_properties(${name} PROPERTIES VERSION ${L_VERSION})
    endif()
    if(L_SOVERSION)
        set_target_properties(${name} PROPERTIES SOVERSION ${L_SOVERSION})
    endif()

    get_filename_component(_script "${L_VERSION_SCRIPT}" ABSOLUTE)
    target_link_options(${name} PRIVATE "LINKER:--version-script=${_script}")
    # clang links the sanitizer and libFuzzer runtimes into executables
    # only: an instrumented library of the fuzz build leaves their symbols
    # to the program that loads it.
    if(NOT TARN_FUZZ)
        target_link_options(${name} PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${_script}")

    # Exported headers are reachable as <include-name/Header.h>, in the build
    # tree through links to the sources and after installation as copies.
    set(_incdir "${CMAKE_BINARY_DIR}/include/${L_INCLUDE_NAME}")
    file(MAKE_DIRECTORY "${_incdir}")
    foreach(hdr IN LISTS L_PUBLIC_HEADERS)
        get_filename_component(_abs "${hdr}" ABSOLUTE)
        get_filename_component(_base "${hdr}" NAME)
        file(CREATE_LINK "${_abs}" "${_incdir}/${_base}" SYMBOLIC)
    endforeach()
    target_include_directories(${name}
        PUBLIC  "$<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/include>"
                "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>"
        PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${TARN_GENERATED_INCLUDE_DIR}")

    if(L_WITH_SUPPORT)
        # Linking the OBJECT library adds its objects, include folders and
        # link needs; each library so gets its own hidden copy of its state.
        target_link_libraries(${name} PRIVATE tarn_support)
    endif()
    if(L_LINKS)
        target_link_libraries(${name} PUBLIC ${L_LINKS})
    endif()
    if(L_PRIVATE_LINKS)
        target_link_libraries(${name} PRIVATE ${L_PRIVATE_LINKS})
    endif()

    if(L_STRICT_WARNINGS)
        tarn_target_warnings(${name} STRICT)
    else()
        tarn_target_warnings(${name})
    endif()

    if(NOT L_NO_INSTALL)
        # Installed side by side: each library finds the family's others
        # (velcor and the client libraries need brasko, velcor the client
        # libraries) in its own folder, wherever the prefix is.
        set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
        install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
        if(L_PUBLIC_HEADERS)
            install(FILES ${L_PUBLIC_HEADERS}
                    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${L_INCLUDE_NAME})
        endif()
        set_property(GLOBAL APPEND PROPERTY TARN_DELIVERABLES ${name})
    endif()
endfunction()
