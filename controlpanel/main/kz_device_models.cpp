// The per-model rows and the preference list.
#include "controlpanel/main/kz_device_models.h"

#include "shared/kz_device_ids.h"

namespace {

// E (KZ_LIST_END) pads each fixed-size list field. The Driver page stops reading a row's rates and
// depths at the first E it meets.
constexpr std::uint32_t E = KZ_LIST_END;
// Each macro spells out every slot of its field: five for depths and rates, sixteen for inputs. A
// shorter brace list would leave the missing slots zero-filled by aggregate initialization, not
// filled with E.
#define KZ_DEPTHS_STD \
    { 16, 24, E, E, E }
#define KZ_RATES_STD \
    { 44100, 48000, E, E, E }
#define KZ_INPUT9 \
    { 9, E, E, E, E, E, E, E, E, E, E, E, E, E, E, E }
#define KZ_INPUTS_ROAN \
    { 4, 0, 1, 2, 3, 9, 8, E, E, E, E, E, E, E, E, E }
#define KZ_INPUTS_FULL \
    { 4, 5, 6, 7, 0, 1, 2, 3, 9, 8, E, E, E, E, E, E }
#define KZ_INPUTS_NONE \
    { E, E, E, E, E, E, E, E, E, E, E, E, E, E, E, E }

// Each row holds a product id, a picture resource name, up to four page ids (0 marks an unused
// slot), then the depth, rate and input lists. Two page pairs are used: 130 and 131 (the Tawny
// record and monitor pages) appear only in the two Tawny rows, which are also the only rows with
// 32-bit depth and four rates. 103 (the MIDI page) appears only in rows with the full input list.
constexpr KzDeviceModelRow kRows[] = {
    {KZ_PID_BRENLOW, u"brenlow", {102, 133, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUT9},
    {KZ_PID_CATRIXQE, u"CatrixQe", {102, 132, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUT9},
    {KZ_PID_CATRIXQE_PRO, u"CatrixQePro", {102, 132, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUT9},
    {KZ_PID_CATRIXQE_LIVE,
     u"CatrixQeLive",
     {102, 132, 0, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUT9},
    {KZ_PID_BASS_CATRIXQE,
     u"BassCatrixQe",
     {102, 132, 0, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUT9},
    {KZ_PID_BASS_CATRIXQE_PRO,
     u"BassCatrixQePro",
     {102, 132, 0, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUT9},
    {KZ_PID_BASS_CATRIXQE_LIVE,
     u"BassCatrixQeLive",
     {102, 132, 0, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUT9},
    {KZ_PID_CATRIX_Z5, u"W42_1", {102, 133, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUT9},
    {KZ_PID_CATRIX_Z5_LIVE, u"W45_1", {102, 133, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUT9},
    {KZ_PID_CATRIX_Z5_PRO,
     u"CatrixZ5Pro",
     {102, 133, 0, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUT9},
    {KZ_PID_VELLOQ_ROAN,
     u"VelloqRoan",
     {102, 133, 0, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUTS_ROAN},
    {KZ_PID_VELLOQ_SORREL,
     u"VelloqSorrel",
     {102, 133, 103, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUTS_FULL},
    {KZ_PID_VELLOQ_TAWNY,
     u"J72_1",
     {102, 130, 131, 103},
     {32, E, E, E, E},
     {44100, 48000, 88200, 96000, E},
     KZ_INPUTS_NONE},
    {KZ_PID_VELLOQ_OCHRE,
     u"VelloqOchre",
     {102, 133, 103, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUTS_FULL},
    // The two DI models carry each other's picture.
    {KZ_PID_VELLOQ_BIRCHEN,
     u"VelloqAshen",
     {102, 133, 0, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUT9},
    {KZ_PID_VELLOQ_ASHEN,
     u"VelloqBirchen",
     {102, 133, 0, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUT9},
    {KZ_PID_VELLOQ_VERMIL,
     u"J75_1",
     {102, 133, 103, 0},
     KZ_DEPTHS_STD,
     KZ_RATES_STD,
     KZ_INPUTS_FULL},
    {KZ_PID_VELLOQ_WREN, u"J84_1", {102, 133, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUT9},
    {KZ_PID_ROAN, u"Roanmk2", {102, 133, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUTS_ROAN},
    {KZ_PID_SORREL, u"Sorrelmk2", {102, 133, 103, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUTS_FULL},
    {KZ_PID_OCHRE, u"VelloqOchre", {102, 133, 103, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUTS_FULL},
    {KZ_PID_WREN, u"Wrenmk2", {102, 133, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUT9},
    {KZ_PID_TAWNY,
     u"J72_1",
     {102, 130, 131, 103},
     {32, E, E, E, E},
     {44100, 48000, 88200, 96000, E},
     KZ_INPUTS_NONE},
    {KZ_PID_W51_1, u"W51_1", {102, 0, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUTS_NONE},
    {KZ_PID_W51_2, u"W51_2", {102, 0, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUTS_NONE},
    {KZ_PID_CATRIX_JALO5, u"W63_1", {102, 133, 0, 0}, KZ_DEPTHS_STD, KZ_RATES_STD, KZ_INPUT9},
};

// The order runs from most preferred to least. The Z5, W51 and Jalo5 models do not appear in this
// list.
constexpr std::uint16_t kPreferred[] = {KZ_PID_TAWNY,
                                        KZ_PID_VELLOQ_TAWNY,
                                        KZ_PID_OCHRE,
                                        KZ_PID_VELLOQ_OCHRE,
                                        KZ_PID_SORREL,
                                        KZ_PID_VELLOQ_SORREL,
                                        KZ_PID_ROAN,
                                        KZ_PID_VELLOQ_ROAN,
                                        KZ_PID_CATRIXQE,
                                        KZ_PID_CATRIXQE_PRO,
                                        KZ_PID_CATRIXQE_LIVE,
                                        KZ_PID_BRENLOW,
                                        KZ_PID_VELLOQ_BIRCHEN,
                                        KZ_PID_VELLOQ_ASHEN,
                                        KZ_PID_WREN,
                                        KZ_PID_VELLOQ_WREN,
                                        KZ_PID_BASS_CATRIXQE,
                                        KZ_PID_BASS_CATRIXQE_PRO,
                                        KZ_PID_BASS_CATRIXQE_LIVE};

}  // namespace

// The span views the static table, so it stays valid for the life of the program.
std::span<const KzDeviceModelRow> KzDeviceModels() {
    return kRows;
}

// A linear scan that returns the first row with the id, or null. If a product id appeared twice,
// the later row could never be found.
const KzDeviceModelRow* KzFindDeviceModel(std::uint16_t productId) {
    for (const KzDeviceModelRow& row : kRows) {
        if (row.productId == productId) {
            return &row;
        }
    }
    return nullptr;
}

// Zero slots are skipped, so a pageId of 0 never matches even though short page lists are padded
// with 0. For example, the Brenlow row {102, 133, 0, 0} has page 133 but not page 0.
bool KzModelHasPage(const KzDeviceModelRow& row, std::uint32_t pageId) {
    for (std::uint32_t page : row.pages) {
        if (page != 0 && page == pageId) {
            return true;
        }
    }
    return false;
}

// The span views a static array and never dangles.
std::span<const std::uint16_t> KzPreferredProductIds() {
    return kPreferred;
}

// A range test that relies on the QE product ids being numbered contiguously from KZ_PID_CATRIXQE
// to KZ_PID_BASS_CATRIXQE_LIVE. Any product id whose value falls between them also counts as QE.
bool IsQeFamilyPid(std::uint16_t productId) {
    return productId >= KZ_PID_CATRIXQE && productId <= KZ_PID_BASS_CATRIXQE_LIVE;
}
