# Sourced by the test and fuzz builds (test.sh, fuzz.sh): the compiler cache. When ccache is
# installed (scripts/deps.sh installs it with the test tools) every configure of a new build tree
# takes it as the compiler launcher (CMake reads CMAKE_CXX_COMPILER_LAUNCHER from the
# environment), so a second build of the same code, in this clone or a fresh one, compiles
# nothing again. The cache lives where ccache keeps it on the machine (~/.cache/ccache, or
# CCACHE_DIR), outside the clone. KZ_CCACHE=0 builds without it.
#   CCACHE_BASEDIR     paths below it are hashed relative to the build folder: clones in other
#                      folders share the cache (default: the repository)
#   CCACHE_NOHASHDIR   the build folder is not hashed either (default: true); a hit may then
#                      carry another clone's folder in its debug information
#   CCACHE_DEPEND      depend mode (default: true): on a miss ccache takes the headers from the
#                      compiler's own dependency file (the builds pass -MD) instead of running the
#                      preprocessor first, which a cold cache would pay for every source
if [[ ${KZ_CCACHE:-1} != 0 && -z ${CMAKE_CXX_COMPILER_LAUNCHER:-} ]] && command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd -P)}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
    export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
fi
