# Build identification shared by every library's version text.
#
# The revision is taken from git at configure time; configure re-runs when the
# checkout's HEAD moves so the text never goes stale. Build date and time come
# from __DATE__/__TIME__ in each library's version source, which g++ derives
# from SOURCE_DATE_EPOCH when it is set (reproducible builds).

set(_tarn_platform "linux-${CMAKE_SYSTEM_PROCESSOR}")
set(_tarn_kind "${CMAKE_BUILD_TYPE}")
if(TARN_SANITIZE)
    string(APPEND _tarn_kind " sanitize")
endif()

set(TARN_REVISION "unknown (${_tarn_platform} ${_tarn_kind})")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" describe --always --dirty --abbrev=12
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        OUTPUT_VARIABLE _tarn_describe OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _tarn_rc ERROR_QUIET)
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" log -1 --format=%cd --date=format:%Y-%m-%d\ %H:%M:%S\ %z
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        OUTPUT_VARIABLE _tarn_date OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _tarn_rc2 ERROR_QUIET)
    if(_tarn_rc EQUAL 0 AND _tarn_rc2 EQUAL 0 AND _tarn_describe AND _tarn_date)
        set(TARN_REVISION "${_tarn_describe} ${_tarn_date} (${_tarn_platform} ${_tarn_kind})")
    endif()
    # Re-run configure when HEAD or the branch it names moves. Ask git for
    # the paths: in a linked worktree .git is a file, HEAD lives in the
    # worktree's own folder and the branch refs in the common one.
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path HEAD
                --symbolic-full-name HEAD
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        OUTPUT_VARIABLE _tarn_paths OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" _tarn_paths "${_tarn_paths}")
    list(LENGTH _tarn_paths _tarn_n)
    if(_tarn_n GREATER_EQUAL 1)
        list(GET _tarn_paths 0 _tarn_head)
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tarn_head}")
    endif()
    if(_tarn_n GREATER_EQUAL 2)
        list(GET _tarn_paths 1 _tarn_refname)
        execute_process(
            COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute
                    --git-path "${_tarn_refname}" --git-path packed-refs
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
            OUTPUT_VARIABLE _tarn_refs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        string(REPLACE "\n" ";" _tarn_refs "${_tarn_refs}")
        foreach(_tarn_ref IN LISTS _tarn_refs)
            if(EXISTS "${_tarn_ref}")
                set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tarn_ref}")
            endif()
        endforeach()
    endif()
endif()

set(TARN_GENERATED_INCLUDE_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/tarn_build_info.h.in"
               "${TARN_GENERATED_INCLUDE_DIR}/tarn_build_info.h" @ONLY)
message(STATUS "Revision text: ${TARN_REVISION}")
