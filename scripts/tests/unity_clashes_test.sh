#!/usr/bin/env bash
# scripts/unity_clashes.py on a batch of three small test files in a made-up build tree: it names
# the helpers two files both define and the macro one file leaves to the next, and lets pass what
# a batch may hold twice (overloads, one alias, one using-declaration, the test macros, a macro
# undefined before the next file).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/src" "$work/tree/m/CMakeFiles/m_tests.dir/Unity"
cat >"$work/src/a_test.cpp" <<'EOF'
#define WIDTH 4
namespace {
constexpr double kPi = 3.14159;
using Bytes = std::vector<std::uint8_t>;
using kz::Model;
struct Case { int n; };
void PrintTo(const Case& c, std::ostream* os) { *os << c.n; }
std::vector<std::uint8_t> Fill(std::size_t count) { return Bytes(count); }
}  // namespace
TEST(ATest, Runs) { EXPECT_EQ(kPi, kPi); }
EOF
cat >"$work/src/b_test.cpp" <<'EOF'
namespace {
constexpr double kPi = 3.14159265;
using Bytes = std::vector<std::uint8_t>;
using kz::Model;
struct Other { int n; };
void PrintTo(const Other& o, std::ostream* os) { *os << o.n; }
std::vector<std::uint8_t> Fill(std::size_t size) { return Bytes(size, 0); }
int Columns() { return WIDTH; }
#define LOCAL_ROWS 3
int Height() { return LOCAL_ROWS; }
}  // namespace
TEST(BTest, Runs) { EXPECT_EQ(Columns(), 4); }
EOF
cat >"$work/src/c_test.cpp" <<'EOF'
#define LOCAL_ROWS 2
namespace {
int Rows() { return LOCAL_ROWS; }
}  // namespace
#undef LOCAL_ROWS
TEST(CTest, Runs) { EXPECT_EQ(Rows(), 2); }
EOF
printf '#include "%s"\n' "$work/src/a_test.cpp" "$work/src/c_test.cpp" "$work/src/b_test.cpp" \
    >"$work/tree/m/CMakeFiles/m_tests.dir/Unity/unity_0_cxx.cxx"

status=0
python3 "$repo/scripts/unity_clashes.py" "$work/tree" >"$work/out" || status=$?
fail() {
    echo "FAIL: $*; the output:" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
}
[[ $status == 1 ]] || fail "exit status $status, not 1"
[[ $(grep -c . "$work/out") == 5 ]] || fail "expected three clashes"
grep -qx "m_tests.dir Fill $work/src/a_test.cpp $work/src/b_test.cpp" "$work/out" || fail "Fill"
grep -qx "m_tests.dir kPi $work/src/a_test.cpp $work/src/b_test.cpp" "$work/out" || fail "kPi"
grep -qx "m_tests.dir macro WIDTH $work/src/a_test.cpp $work/src/b_test.cpp" "$work/out" ||
    fail "the macro WIDTH"
grep -qx "alone: $work/src/b_test.cpp" "$work/out" || fail "b_test.cpp alone"
exit $((failures > 0))
