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
    # Re-run configure when HEAD or the branch it names moves.
    set(_tarn_head "${CMAKE_SOURCE_DIR}/.git/HEAD")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tarn_head}")
    file(READ "${_tarn_head}" _tarn_head_text)
    if(_tarn_head_text MATCHES "^ref: ([^\n]+)")
        set(_tarn_ref "${CMAKE_SOURCE_DIR}/.git/${CMAKE_MATCH_1}")
        if(EXISTS "${_tarn_ref}")
            set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tarn_ref}")
        endif()
    endif()
    if(EXISTS "${CMAKE_SOURCE_DIR}/.git/packed-refs")
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/.git/packed-refs")
    endif()
endif()

set(TARN_GENERATED_INCLUDE_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/tarn_build_info.h.in"
               "${TARN_GENERATED_INCLUDE_DIR}/tarn_build_info.h" @ONLY)
message(STATUS "Revision text: ${TARN_REVISION}")
