/*
 * Builds the shaper's polyphase interpolation tables at compile time from their stored first
 * halves, and hands one out by oversampling factor and rate index. Expand mirrors each stored row
 * into its partner. kTables pairs each factor with one table per rate, each pointing into an
 * expanded array. KzFindOversamplingTable maps factors 2, 4 and 6 to a row of kTables. The
 * pointers it returns refer to static storage.
 */
#include "kernel/blocks/shaper/oversampling_tables.h"

#include <array>

#include "kernel/blocks/common/table_rates.h"

namespace {

// A table of P rows of T taps from its first (P + 1) / 2 rows: row P - 1 - k is row k reversed.
template <std::uint32_t P, std::uint32_t T>
constexpr std::array<float, P * T> Expand(const float (&first)[P / 2][T]) {
    std::array<float, P * T> rows{};
    // Only P / 2 rows are stored; with P even (2, 4, 6 here), writing each stored row and its
    // mirror fills every row.
    for (std::uint32_t k = 0; k < P / 2; ++k) {
        for (std::uint32_t j = 0; j < T; ++j) {
            rows[k * T + j] = first[k][j];
            // Mirror row gets tap T - 1 - j. For example, with P = 4 and T = 5, k = 1 fills row 2,
            // whose tap 0 is first[1][4].
            rows[(P - 1 - k) * T + j] = first[k][T - 1 - j];
        }
    }
    return rows;
}

constexpr float kI2a[1][5] = {
    {-0.00722706644f, -0.05532787f, 0.809204757f, 0.31209451f, -0.0698538646f}};
constexpr float kI2b[1][5] = {{0.0f, -0.0770985261f, 0.83693701f, 0.292417884f, -0.0646486729f}};
constexpr float kI4a[2][5] = {
    {0.0f, -0.0919522569f, 0.720875919f, 0.441168755f, -0.0839242935f},
    {-0.0117680356f, -0.0182302855f, 0.89860177f, 0.167271823f, -0.0445621796f}};
constexpr float kI4b[2][5] = {
    {-0.00808782969f, -0.0648021847f, 0.68749404f, 0.460762173f, -0.0879737213f},
    {-0.0320633613f, 0.0357473455f, 0.825950861f, 0.221412197f, -0.0656720996f}};
constexpr float kI6a[3][6] = {
    {0.0059093195f, -0.025263723f, 0.0844804868f, 0.978580117f, -0.0545493662f, 0.0140715307f},
    {0.0188516341f, -0.07569208f, 0.276726723f, 0.883868754f, -0.13057977f, 0.0357382298f},
    {0.0322251655f, -0.123193502f, 0.497828752f, 0.712883055f, -0.148305222f, 0.040108528f}};
constexpr float kI6b[3][6] = {
    {0.00474987412f, -0.0641150996f, 0.170932874f, 0.864588201f, 0.0400517285f, -0.0347734503f},
    {0.0106155407f, -0.0916341394f, 0.332913458f, 0.795840979f, -0.0493816547f, -0.0109570073f},
    {0.0104703475f, -0.106460288f, 0.507282436f, 0.669903934f, -0.0960918739f, 0.00406085374f}};

// Static constexpr arrays, so the data() pointers kept in kTables stay valid for the whole
// program.
constexpr auto kRowsI2a = Expand<2, 5>(kI2a);
constexpr auto kRowsI2b = Expand<2, 5>(kI2b);
constexpr auto kRowsI4a = Expand<4, 5>(kI4a);
constexpr auto kRowsI4b = Expand<4, 5>(kI4b);
constexpr auto kRowsI6a = Expand<6, 6>(kI6a);
constexpr auto kRowsI6b = Expand<6, 6>(kI6b);

// [factor 2, 4, 6][rate index].
constexpr KzOversamplingTable kTables[3][KZ_TABLE_RATE_COUNT] = {
    {{2, 5, kRowsI2a.data()}, {2, 5, kRowsI2b.data()}},
    {{4, 5, kRowsI4a.data()}, {4, 5, kRowsI4b.data()}},
    {{6, 6, kRowsI6a.data()}, {6, 6, kRowsI6b.data()}},
};

}  // namespace

const KzOversamplingTable* KzFindOversamplingTable(std::uint32_t factor, std::uint32_t rateIndex) {
    // Checked first, so an index past the table rates never indexes kTables.
    if (rateIndex >= KZ_TABLE_RATE_COUNT) {
        return nullptr;
    }
    // Factors map to rows 0, 1 and 2 of kTables; any other factor, 1 included, has no table.
    switch (factor) {
        case 2:
            return &kTables[0][rateIndex];
        case 4:
            return &kTables[1][rateIndex];
        case 6:
            return &kTables[2][rateIndex];
        default:
            return nullptr;
    }
}
