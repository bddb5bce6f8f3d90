// The nineteen builds of the ASIO driver: one record each, in the order of
// the deliverables. A build differs from the others only in these values.
#include <cstring>

#include "asio/builds/kz_asio_build_values.h"
#include "shared/kz_device_ids.h"

namespace {

// Channel-name sets.
constexpr const char* kSendInputs[] = {"Send", "Send", "Send", "Send"};
// Each name table holds as many names as the channels of every record that uses it: four in
// kSendInputs for the four-input records, two here for the two-channel directions.
constexpr const char* kOutputs2[] = {"Output", "Output"};
constexpr const char* kInputs2[] = {"Input", "Input"};
// Twelve input names, the last four the processed ones, for the records with twelve inputs and
// eight outputs.
constexpr const char* kEightInputs[] = {"Input", "Input", "Input", "Input",
                                        "Input", "Input", "Input", "Input",
                                        "Tone Processed", "Tone Processed", "Tone Processed",
                                        "Tone Processed"};
constexpr const char* kOutputs8[] = {"Output", "Output", "Output", "Output",
                                     "Output", "Output", "Output", "Output"};
// Mono and pair forms of the eight inputs of the records that use kTones. The pair table repeats a
// name over both channels of a pair, as "Mix", "Mix".
constexpr const char* kToneInputsMono[] = {"Mix L",    "Mix R",    "Tone 1 L",   "Tone 1 R",
                                           "Tone 2 L", "Tone 2 R", "Tone 1 Dry", "Tone 2 Dry"};
constexpr const char* kToneInputsPair[] = {"Mix",    "Mix",    "Tone 1",       "Tone 1",
                                           "Tone 2", "Tone 2", "Tone 1-2 Dry", "Tone 2-2 Dry"};
// Two names, matching the two outputs of those records.
constexpr const char* kToneOutputs[] = {"Output 1", "Output 2"};

// Sets shared by several records. The last two fields say whether channel numbers follow the mono
// and the pair names; they are false only for kTones.
constexpr KzAsioChannelNames kSends{kSendInputs, kSendInputs, kOutputs2, kOutputs2, true, true};
constexpr KzAsioChannelNames kInputs{kInputs2, kInputs2, kOutputs2, kOutputs2, true, true};
constexpr KzAsioChannelNames kEightInput{kEightInputs, kEightInputs, kOutputs8, kOutputs8, true,
                                         true};
constexpr KzAsioChannelNames kTones{kToneInputsMono, kToneInputsPair, kToneOutputs, kToneOutputs,
                                    false, false};

// {5C4E7A20-31B6-4F0D-A7E2-6B1C0A9D00nn}: nn is the build's number, 01 to 19.
constexpr CLSID BuildClsid(unsigned char number) {
    // Only the last byte of Data4 differs between builds, so numbers 1 to 19 give nineteen
    // distinct class ids.
    return {0x5C4E7A20, 0x31B6, 0x4F0D, {0xA7, 0xE2, 0x6B, 0x1C, 0x0A, 0x9D, 0x00, number}};
}

}  // namespace

// Record n, counting from 1, passes n to BuildClsid, so a record's position and its class id
// number agree. A deliverable name need not match its module name in case, and several records
// share one control-panel product id, as the third, fifth, seventh and fourteenth do. The second
// description is null in most records; three of the four records that set it repeat the first
// there.
const std::array<KzAsioBuildValues, KZ_ASIO_BUILD_COUNT> kKzAsioBuilds{{
    {"kzochre", "kzochre_x64.dll", "Ochre", BuildClsid(1), "ASIO Ochre", "ASIO Ochre", {"Kezmar Ochre", nullptr}, 4, 2, &kSends,
     KZ_PID_VELLOQ_OCHRE},
    {"KzVqWren", "kzvqwren_x64.dll", "Velloq Wren", BuildClsid(2), "ASIO Velloq Wren", "ASIO Velloq Wren", {"Kezmar Velloq Wren", nullptr}, 4, 2, &kSends,
     KZ_PID_VELLOQ_WREN},
    {"KzCatrixQe", "KzCatrixQe_x64.dll", "CatrixQe", BuildClsid(3), "ASIO CatrixQe", "ASIO CatrixQe", {"Kezmar CatrixQe", nullptr}, 2, 2, &kInputs,
     KZ_PID_CATRIXQE},
    {"kztawny", "kztawny_x64.dll", "Tawny", BuildClsid(4), "ASIO Tawny", "ASIO Tawny", {"Kezmar Tawny", nullptr}, 12, 8, &kEightInput,
     KZ_PID_VELLOQ_TAWNY},
    {"KzCatrixQePro", "KzCatrixQePro_x64.dll", "CatrixQe Pro", BuildClsid(5), "ASIO CatrixQePro", "ASIO CatrixQe Pro", {"Kezmar CatrixQe Pro", nullptr}, 2, 2, &kInputs,
     KZ_PID_CATRIXQE},
    {"KzCatrixz5pro", "KzCatrixz5pro_x64.dll", "Catrix Z5 Pro", BuildClsid(6), "ASIO Catrix Z5 Pro", "ASIO Catrix Z5 Pro", {"Kezmar Catrix Z5 Pro", nullptr}, 8, 2, &kTones,
     KZ_PID_CATRIXQE_LIVE},
    {"kzcatrixjalo4", "kzcatrixjalo4_x64.dll", "Catrix Jalo400", BuildClsid(7), "ASIO Catrix Jalo400", "ASIO Catrix Jalo400", {"Kezmar Catrix Jalo400", nullptr}, 2, 2, &kInputs,
     KZ_PID_CATRIXQE},
    {"KzWren", "kzwren_x64.dll", "Wren", BuildClsid(8), "ASIO Wren", "ASIO Wren", {"Kezmar Wren", nullptr}, 4, 2, &kSends,
     KZ_PID_VELLOQ_WREN},
    {"KzCatrixlv", "KzCatrixlv_x64.dll", "CatrixQe Live", BuildClsid(9), "ASIO CatrixQe Live", "ASIO CatrixQe Live", {"Kezmar CatrixQe Live", "Kezmar CatrixQe Live"}, 2, 2, &kInputs,
     KZ_PID_CATRIXQE_LIVE},
    {"kzvqtawny", "kzvqtawny_x64.dll", "Velloq Tawny", BuildClsid(10), "ASIO Velloq Tawny", "ASIO Velloq Tawny", {"Kezmar Velloq Tawny", nullptr}, 12, 8, &kEightInput,
     KZ_PID_VELLOQ_TAWNY},
    {"KzBcatlv", "KzBcatlv_x64.dll", "Bass CatrixQe Live", BuildClsid(11), "ASIO Bass CatrixQe Live", "ASIO Bass CatrixQe Live", {"Kezmar Bass CatrixQe Live", "Kezmar Bass CatrixQe Live"}, 2, 2, &kInputs,
     KZ_PID_BASS_CATRIXQE_LIVE},
    {"KzCatrixz5lv", "KzCatrixz5lv_x64.dll", "Catrix Z5 Live", BuildClsid(12), "ASIO Catrix Z5 Live", "ASIO Catrix Z5 Live", {"Kezmar Catrix Z5 Live", nullptr}, 8, 2, &kTones,
     KZ_PID_CATRIXQE_LIVE},
    {"kzbwasio", "KzBwAsio_x64.dll", "Brenlow", BuildClsid(13), "ASIO Brenlow", "ASIO Brenlow", {"Brenlow", nullptr}, 4, 2, &kSends,
     KZ_PID_BASS_CATRIXQE},
    {"KzCatrixz5", "KzCatrixz5_x64.dll", "Catrix Z5", BuildClsid(14), "ASIO Catrix Z5", "ASIO Catrix Z5", {"Kezmar Catrix Z5", nullptr}, 8, 2, &kTones,
     KZ_PID_CATRIXQE},
    {"kzvqroan", "kzvqroan_x64.dll", "Velloq Roan", BuildClsid(15), "ASIO Velloq Roan", "ASIO Velloq Roan", {"Kezmar Velloq Roan", nullptr}, 4, 2, &kSends,
     KZ_PID_VELLOQ_ROAN},
    {"kzroan", "kzroan_x64.dll", "Roan", BuildClsid(16), "ASIO Roan", "ASIO Roan", {"Kezmar Roan", nullptr}, 4, 2, &kSends,
     KZ_PID_VELLOQ_ROAN},
    {"KzBcatQEPro", "KzBcatQePRO_x64.dll", "Bass CatrixQe Pro", BuildClsid(17), "ASIO Bass CatrixQe Pro", "ASIO Bass CatrixQe Pro", {"Kezmar Bass CatrixQe Pro", "Kezmar Bass CatrixQe Pro"}, 2, 2, &kInputs,
     KZ_PID_BASS_CATRIXQE_LIVE},
    {"KzBcatQe", "KzBcatQe_x64.dll", "Bass CatrixQe", BuildClsid(18), "ASIO Bass CatrixQe", "ASIO Bass CatrixQe", {"Kezmar Bass CatrixQe", "Kezmar Bass CatrixQe Pro"}, 2, 2, &kInputs,
     KZ_PID_BASS_CATRIXQE},
    {"kzvqochre", "kzvqochre_x64.dll", "Velloq Ochre", BuildClsid(19), "ASIO Velloq Ochre", "ASIO Velloq Ochre", {"Kezmar Velloq Ochre", nullptr}, 4, 2, &kSends,
     KZ_PID_VELLOQ_OCHRE},
}};

// A linear search over all nineteen records with a case-sensitive strcmp that returns the first
// match. A null name never matches, so it answers null after the whole scan.
const KzAsioBuildValues* KzAsioFindBuild(const char* deliverable) {
    for (const KzAsioBuildValues& build : kKzAsioBuilds) {
        if (deliverable != nullptr && std::strcmp(build.deliverable, deliverable) == 0) {
            return &build;
        }
    }
    // No record carries exactly that name.
    return nullptr;
}
