# BouncyCastle's CMS verifier for C++ tests: tarn_bc_check(<target>) lets the
# target include "java/bc_check.h" (tests/ on its include path).
set(TARN_BC_CLASSPATH "/usr/share/java/bcprov.jar:/usr/share/java/bcpkix.jar:/usr/share/java/bcutil.jar"
    CACHE STRING "class path of BouncyCastle's bcprov, bcpkix and bcutil jars")
function(tarn_bc_check target)
    target_compile_definitions(${target} PRIVATE
        TARN_BC_CHECK_SOURCE="${PROJECT_SOURCE_DIR}/tests/java/CmsCheck.java"
        TARN_BC_CLASSPATH="${TARN_BC_CLASSPATH}")
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
endfunction()
