#!/usr/bin/env bash
# The set-up on a fresh machine: a copy of scripts/ in an empty clone, with stand-ins on PATH for
# dpkg-query (answers from a list of installed packages), apt-get, id, cmake and ctest that log
# their calls. Checks that run.sh and test.sh install what is missing before they configure, say
# what to run when not root, and that run.sh asks for neither GoogleTest nor Google Benchmark.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL [$case_name]: $*" >&2
    failures=$((failures + 1))
}
expect_logged() { grep -qEe "$1" "$work/calls.log" || fail "expected a call matching '$1'"; }
expect_not_logged() { ! grep -qEe "$1" "$work/calls.log" || fail "unexpected call matching '$1'"; }
installs() { grep '^apt-get install' "$work/calls.log" | tr ' ' '\n' | grep -qxF "$1"; }
expect_installed() { installs "$1" || fail "$1 was not installed"; }
expect_not_installed() { ! installs "$1" || fail "$1 was installed"; }

make_stubs() {
    local bin=$work/bin
    mkdir -p "$bin"
    cat >"$bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
# dpkg-query -W -f='${Package} ${Status}\n' <packages...>
for pkg in "${@:3}"; do
    if grep -qx -e "$pkg" -e all "$STUB_INSTALLED"; then
        echo "$pkg install ok installed"
    fi
done
STUB
    cat >"$bin/id" <<'STUB'
#!/usr/bin/env bash
echo "$STUB_UID"
STUB
    for tool in apt-get cmake ctest; do
        cat >"$bin/$tool" <<'STUB'
#!/usr/bin/env bash
echo "$(basename "$0") $*" >>"$STUB_LOG"
# An archive that lacks a package: apt-get install of it fails.
if [[ $(basename "$0") == apt-get && -n ${STUB_APT_LACKS:-} && " $* " == *" $STUB_APT_LACKS "* ]]; then
    exit 100
fi
# A build of the runner leaves a runner that logs its arguments.
if [[ $(basename "$0") == cmake && $1 == --build ]]; then
    mkdir -p "$2/tools"
    printf '#!/usr/bin/env bash\necho "kzrun $*" >>"%s"\n' "$STUB_LOG" >"$2/tools/kzrun"
    chmod +x "$2/tools/kzrun"
fi
STUB
    done
    chmod +x "$bin"/*
}

# run_case <name> <uid> <installed packages, space-separated, or "all"> <command...>
run_case() {
    case_name=$1
    local uid=$2 installed=$3
    shift 3
    rm -rf "$work/clone" "$work/calls.log"
    mkdir -p "$work/clone"
    cp -r "$repo/scripts" "$work/clone/"
    tr ' ' '\n' <<<"$installed" >"$work/installed"
    touch "$work/calls.log"
    status=0
    (cd "$work/clone" && PATH="$work/bin:$PATH" STUB_UID=$uid STUB_LOG="$work/calls.log" \
        STUB_INSTALLED="$work/installed" "$@" >"$work/out" 2>"$work/err") || status=$?
}

make_stubs
runner_packages="cmake g++ pkg-config libsndfile1-dev"
test_packages="googletest libgtest-dev libgmock-dev libbenchmark-dev clang lld ccache ninja-build"

# A fresh machine as root: run.sh installs the runner's packages, then configures without tests
# or benchmarks, builds only the runner and runs it with the arguments given.
run_case "run.sh as root" 0 "" scripts/run.sh --model X
((status == 0)) || fail "exit $status: $(cat "$work/err")"
expect_logged '^apt-get update'
for pkg in $runner_packages; do expect_installed "$pkg"; done
for pkg in $test_packages; do expect_not_installed "$pkg"; done
expect_logged '^cmake .*-DKZ_BUILD_TESTS=OFF .*-DKZ_BUILD_BENCH=OFF'
expect_logged '^cmake --build [^ ]*build .*--target kzrun'
expect_logged '^kzrun --model X$'
[[ $(head -n 1 "$work/calls.log") == "apt-get update -q" ]] || fail "apt-get did not come first"

# test.sh installs the test tools too, then configures with tests and runs ctest.
run_case "test.sh as root" 0 "" scripts/test.sh
((status == 0)) || fail "exit $status: $(cat "$work/err")"
for pkg in $runner_packages $test_packages mold; do expect_installed "$pkg"; done
expect_logged '^cmake (-G Ninja )?-S \. -B build -DKZ_BUILD_TESTS=ON'
expect_logged '^ctest --test-dir build'

# Not root: nothing is installed or built, and the message gives the command to run.
run_case "run.sh as a user" 1000 "" scripts/run.sh
((status != 0)) || fail "succeeded without its packages"
expect_not_logged '^apt-get'
expect_not_logged '^cmake'
grep -q "sudo apt-get install .*libsndfile1-dev" "$work/err" || fail "no install command: $(cat "$work/err")"

# Only what is missing is installed; nothing at all when everything is there.
run_case "deps.sh, some installed" 0 "cmake g++ pkg-config" scripts/deps.sh run
expect_installed libsndfile1-dev
expect_not_installed cmake
run_case "deps.sh, all installed" 1000 all scripts/deps.sh
((status == 0)) || fail "exit $status: $(cat "$work/err")"
expect_not_logged '^apt-get'

# The faster linker is wanted, not needed: without it and without root the build goes on.
run_case "deps.sh, only mold missing, not root" 1000 "$runner_packages $test_packages \
    libexpat1-dev libsamplerate0-dev libcairo2-dev libfftw3-dev fonts-dejavu-core libcli11-dev \
    libclang-rt-14-dev" scripts/deps.sh
((status == 0)) || fail "exit $status: $(cat "$work/err")"
expect_not_logged '^apt-get'
grep -q "mold" "$work/err" || fail "mold not named: $(cat "$work/err")"
# As root it is installed after the needed ones; an archive without it does not stop the build.
run_case "deps.sh, mold not in the archive" 0 "" env STUB_APT_LACKS=mold scripts/deps.sh
((status == 0)) || fail "exit $status: $(cat "$work/err")"
expect_installed libgtest-dev

# A dry run names what it would install and changes nothing, also as root.
run_case "deps.sh --dry-run" 0 "" scripts/deps.sh --dry-run
expect_not_logged '^apt-get'
grep -q "would run: apt-get update -q && apt-get install .*libgtest-dev" "$work/out" ||
    fail "no plan: $(cat "$work/out")"

if ((failures)); then
    exit 1
fi
echo "set-up: all cases passed"
