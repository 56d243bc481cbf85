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
#     [NO_PKG_CONFIG]                installed and in the CMake package, but
#                                    no tarn-<name>.pc (nothing links it)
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
    cmake_parse_arguments(L "WITH_SUPPORT;STRICT_WARNINGS;NO_INSTALL;NO_PKG_CONFIG;TEST_OBJECTS"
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
    # The exported headers are C++17: a host that compiles them under an
    # older standard gets it raised through the imported target.
    target_compile_features(${name} PUBLIC cxx_std_17)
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
        install(TARGETS ${name} EXPORT TarnTargets
                LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
        if(L_PUBLIC_HEADERS)
            install(FILES ${L_PUBLIC_HEADERS}
                    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${L_INCLUDE_NAME})
        endif()
        set_property(GLOBAL APPEND PROPERTY TARN_DELIVERABLES ${name})
        # A component of find_package(Tarn); capi.so, an engine module that
        # velcor loads, is a deliverable but no library a host links.
        set_property(GLOBAL APPEND PROPERTY TARN_PACKAGE_LIBRARIES ${name})
        # The name a host uses, in this tree as after find_package(Tarn).
        add_library(Tarn::${name} ALIAS ${name})
        set(_pc ON)
        if(L_NO_PKG_CONFIG)
            set(_pc OFF)
        endif()
        _tarn_package_library(${name} "${L_LINKS}" ${_pc})
    endif()
endfunction()

# What the packages of an install say about one library: its public
# dependencies become find_dependency calls of TarnConfig.cmake and the
# Requires of its pkg-config file tarn-<name>.pc. Private dependencies stay
# out of both: the libraries are shared, and each finds its own at run time.
#
# An outside package a public link comes from, as find_package and
# pkg-config know it: <target> -> "<package>[ <version>]|<pkg-config module>".
set(_TARN_OUTSIDE_LINKS
    "OpenSSL::Crypto=OpenSSL 3.0|libcrypto"
    "OpenSSL::SSL=OpenSSL 3.0|libssl"
    "CURL::libcurl=CURL|libcurl")

function(_tarn_package_library name links with_pc)
    set(_requires "")
    foreach(link IN LISTS links)
        if(TARGET ${link} AND NOT link MATCHES "::")
            # One of ours, installed beside this one.
            list(APPEND _requires "tarn-${link}")
            continue()
        endif()
        set(_known "")
        foreach(entry IN LISTS _TARN_OUTSIDE_LINKS)
            string(FIND "${entry}" "=" _eq)
            string(SUBSTRING "${entry}" 0 ${_eq} _target)
            if(_target STREQUAL link)
                math(EXPR _eq "${_eq} + 1")
                string(SUBSTRING "${entry}" ${_eq} -1 _known)
            endif()
        endforeach()
        if(NOT _known)
            message(FATAL_ERROR "${name}: public link ${link} has no package entry; "
                                "add it to _TARN_OUTSIDE_LINKS in cmake/TarnLibrary.cmake")
        endif()
        string(REPLACE "|" ";" _known "${_known}")
        list(GET _known 0 _package)
        list(GET _known 1 _module)
        set_property(GLOBAL APPEND PROPERTY TARN_PACKAGE_DEPENDENCIES "${_package}")
        list(APPEND _requires "${_module}")
    endforeach()
    if(NOT with_pc)
        return()
    endif()
    get_target_property(version ${name} VERSION)
    if(NOT version)
        message(FATAL_ERROR "${name}: a library with a pkg-config file needs a VERSION")
    endif()
    list(REMOVE_DUPLICATES _requires)
    string(REPLACE ";" ", " _requires "${_requires}")
    if(_requires)
        set(_requires "Requires: ${_requires}\n")
    endif()

    # Relative to the .pc file, so that the installed tree can move.
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        message(FATAL_ERROR "a relative CMAKE_INSTALL_LIBDIR is needed for the pkg-config files")
    endif()
    file(RELATIVE_PATH _up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" _up "${_up}")
    set(_pc "${CMAKE_BINARY_DIR}/pkgconfig/tarn-${name}.pc")
    file(WRITE "${_pc}"
        "prefix=\${pcfiledir}/${_up}\n"
        "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
        "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n"
        "\n"
        "Name: tarn-${name}\n"
        "Description: lib${name} of the Tarn signature libraries\n"
        "Version: ${version}\n"
        "${_requires}"
        "Libs: -L\${libdir} -l${name}\n"
        "Cflags: -I\${includedir}\n")
    install(FILES "${_pc}" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# tarn_install_package()
#   After every library: installs the CMake package (find_package(Tarn
#   CONFIG) gives Tarn::<name> for every installed library, with include
#   folders and the public dependencies found again through find_dependency).
#   The package's version is velcor's, the signature library a host is
#   built against; a host asking for another major version is refused, as
#   is a COMPONENTS name that is not one of the installed libraries.
function(tarn_install_package)
    set(_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tarn)
    install(EXPORT TarnTargets NAMESPACE Tarn:: DESTINATION ${_dir} FILE TarnTargets.cmake)
    get_property(_deps GLOBAL PROPERTY TARN_PACKAGE_DEPENDENCIES)
    if(_deps)
        list(REMOVE_DUPLICATES _deps)
    endif()
    set(TARN_FIND_DEPENDENCIES "")
    foreach(dep IN LISTS _deps)
        string(APPEND TARN_FIND_DEPENDENCIES "find_dependency(${dep})\n")
    endforeach()
    get_property(TARN_PACKAGE_LIBRARIES GLOBAL PROPERTY TARN_PACKAGE_LIBRARIES)
    configure_file("${PROJECT_SOURCE_DIR}/cmake/TarnConfig.cmake.in"
                   "${CMAKE_BINARY_DIR}/TarnConfig.cmake" @ONLY)
    get_target_property(_version velcor VERSION)
    include(CMakePackageConfigHelpers)
    write_basic_package_version_file("${CMAKE_BINARY_DIR}/TarnConfigVersion.cmake"
        VERSION ${_version} COMPATIBILITY SameMajorVersion)
    install(FILES "${CMAKE_BINARY_DIR}/TarnConfig.cmake"
                  "${CMAKE_BINARY_DIR}/TarnConfigVersion.cmake" DESTINATION ${_dir})
endfunction()
