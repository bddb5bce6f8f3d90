// Device controls: the class each device gets, the ids each class offers and
// serves, filter description names, the service table's refusals, and how a
// held service keeps its control alive. The controls are made in a program
// of their own, without a machine (the command services run on the machine,
// command_services_test.cpp).
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <cstring>

#include "devmgr/control/kz_device_controls.h"
#include "devmgr/device/kz_device_description.h"
#include "devmgr/tests/support/control_names.h"
#include "devmgr/tests/support/program_fixture.h"
#include "shared/kz_client_ids.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_user_results.h"

namespace {

enum class Kind { Bren, Bren2, Qe, Quarrow, QeLiveQo };

Kind KindOf(KzDeviceControlBase* control) {
    if (dynamic_cast<KzBrenControl*>(control))
        return Kind::Bren;
    if (dynamic_cast<KzBrenControl2*>(control))
        return Kind::Bren2;
    if (dynamic_cast<KzQeControl*>(control))
        return Kind::Qe;
    if (dynamic_cast<KzQuarrowControl*>(control))
        return Kind::Quarrow;
    return Kind::QeLiveQo;
}

// The ids offered, as a bit per id.
std::uint32_t Offered(KzDeviceControlBase* control) {
    std::uint32_t bits = 0;
    for (std::uint32_t id = 0; id <= KZ_SERVICE_COUNT; ++id) {
        bits |= control->HasService(id) ? 1u << id : 0u;
    }
    return bits;
}

constexpr std::uint32_t Ids(std::initializer_list<int> ids) {
    std::uint32_t bits = 0;
    for (int id : ids) {
        bits |= 1u << id;
    }
    return bits;
}

struct ControlCase {
    const char* label;
    std::uint16_t productId;
    KzDeviceType type;
    std::uint32_t driverVersion;
    Kind kind;
    std::uint32_t ids;
    const char* filterName;  // null: the class has none of its own
};

// The command services a class serves itself, of the ids it offers.
std::uint32_t CommandIds(Kind kind, std::uint32_t offered) {
    if (kind == Kind::Qe) {
        return offered & Ids({2});
    }
    if (kind == Kind::Bren || kind == Kind::Bren2) {
        return offered & Ids({0, 2, 3, 4, 6});
    }
    return 0;
}

void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.label;
}

const ControlCase kCases[] = {
    {"BrenlowOldDriver", KZ_PID_BRENLOW, 0x80001, 0x02080900, Kind::Bren, Ids({0, 1, 2, 3, 5}),
     "Brenlow"},
    {"VelloqRoanOldDriver", KZ_PID_VELLOQ_ROAN, 0x80002, 0x02080900, Kind::Bren,
     Ids({0, 1, 2, 3, 4, 5, 6}), "Kezmar Velloq Roan"},
    {"VelloqSorrelZeroVersion", KZ_PID_VELLOQ_SORREL, 0x80003, 0, Kind::Bren,
     Ids({0, 1, 2, 3, 4, 5, 6}), "Kezmar Velloq Sorrel"},
    {"VelloqRoanFrom289a", KZ_PID_VELLOQ_ROAN, 0x80002, 0x02080961, Kind::Bren2,
     Ids({0, 1, 2, 3, 4, 5, 7, 8, 9, 11}), "Kezmar Velloq Roan"},
    {"BrenlowWithoutVersion", KZ_PID_BRENLOW, 0x80001, KZ_VERSION_NONE, Kind::Bren2,
     Ids({0, 1, 2, 3, 5, 7, 8, 9, 11}), "Brenlow"},
    {"VelloqAshen", KZ_PID_VELLOQ_ASHEN, 0x80006, 0x04010168, Kind::Bren2,
     Ids({0, 1, 2, 3, 5, 7, 8, 9, 11}), "Kezmar Velloq Ashen"},
    {"Roan", KZ_PID_ROAN, 0x8000A, 0x04010168, Kind::Bren2, Ids({0, 1, 2, 3, 4, 5, 7, 8, 9, 11}),
     "Kezmar Roan"},
    {"Tawny", KZ_PID_TAWNY, 0x8000E, 0x04010168, Kind::Bren2,
     Ids({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}), "Kezmar Tawny"},
    {"CatrixZ5", KZ_PID_CATRIX_Z5, 0xC0000, 0x04010168, Kind::Bren2,
     Ids({0, 2, 3, 4, 5, 6, 7, 8, 9, 11}), "Kezmar Catrix Z5"},
    {"CatrixZ5LiveUnit", KZ_PID_CATRIX_Z5_LIVE, 0xC0001, 0x04010168, Kind::Bren2,
     Ids({0, 2, 3, 4, 5, 6, 7, 8, 9, 11}), "Kezmar Catrix Z5 Live"},
    {"CatrixZ5LivePort", KZ_PID_CATRIX_Z5_LIVE, 0x70000, 0x04010168, Kind::QeLiveQo, Ids({1}),
     "Unit Name"},
    {"CatrixJalo5Unit", KZ_PID_CATRIX_JALO5, 0x140002, 0x04010168, Kind::Bren2,
     Ids({0, 2, 3, 4, 5, 6, 7, 8, 9, 11}), "Kezmar Catrix Jalo5"},
    {"CatrixQeLiveUnit", KZ_PID_CATRIXQE_LIVE, 0x3000A, 0x04010168, Kind::Qe,
     Ids({0, 1, 2, 5, 7, 8, 9}), "Unit Name"},
    {"CatrixQeLivePort", KZ_PID_CATRIXQE_LIVE, 0x70000, 0x04010168, Kind::QeLiveQo, Ids({1}),
     "Unit Name"},
    {"BassCatrixQePro", KZ_PID_BASS_CATRIXQE_PRO, 0x30007, 0x04010168, Kind::Qe,
     Ids({0, 1, 2, 5, 7, 8, 9}), "Unit Name"},
    {"W51_2", KZ_PID_W51_2, 0x140001, 0x04010168, Kind::Qe, Ids({0, 1, 2, 5, 7, 8, 9}),
     "Unit Name"},
    {"Quarrow", KZ_PID_QUARROW, 0x70000, KZ_VERSION_NONE, Kind::Quarrow, Ids({0, 1}), nullptr},
};

class DeviceControlChoice : public ::testing::TestWithParam<ControlCase> {
  protected:
    // The tunnel clients look their filter up as they are made: in a program.
    KzProcess process_{u"program.exe", 32};
    KzProcessScope scope_{&process_};
};

TEST_P(DeviceControlChoice, ClassOfferedIdsAndFilterName) {
    const ControlCase& c = GetParam();
    KzDeviceDescription description;
    description.productId = c.productId;
    description.typeCode = c.type;
    description.driverVersion.Assign(c.driverVersion);
    description.SetName("Unit Name");
    ASSERT_TRUE(CreateDeviceController(&description, KZ_CLIENTID_CONTROL_PANEL));
    KzDeviceControlBase* control = description.CurrentControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(KindOf(control), c.kind);
    EXPECT_EQ(Offered(control), c.ids);
    if (c.filterName != nullptr) {
        EXPECT_STREQ(ControlFilterName(control), c.filterName);
    }
    // The kernel-message and ASIO services (ids 1, 7, 8, 9 and 11), the CatrixQe units' memory
    // service and the Quarrow interface's two are objects of their own: offered, they are taken
    // and given back without a device (they open their handles when used). The meters (id 5)
    // connect when taken, which fails here. Any other id is refused and counts nothing.
    const std::uint32_t served = CommandIds(c.kind, c.ids);
    const std::uint32_t objects = c.kind == Kind::Quarrow ? Ids({0, 1})
                                  : c.kind == Kind::Qe    ? Ids({0, 1, 7, 8, 9, 11})
                                                          : Ids({1, 7, 8, 9, 11});
    const std::uint32_t channels = c.ids & objects;
    for (std::uint32_t id = 0; id <= KZ_SERVICE_COUNT; ++id) {
        if ((served & 1u << id) != 0) {
            continue;
        }
        if ((channels & 1u << id) != 0) {
            std::uint32_t result = 1;
            EXPECT_NE(description.AcquireService(id, &result), nullptr) << id;
            EXPECT_EQ(result, 0u) << id;
            EXPECT_EQ(description.ReleaseService(id), 0u) << id;
            EXPECT_EQ(description.InUseCount(), 0);
            continue;
        }
        std::uint32_t result = 0;
        EXPECT_EQ(description.AcquireService(id, &result), nullptr);
        EXPECT_EQ(result, KZ_E_NO_SERVICE) << id;
        EXPECT_EQ(description.InUseCount(), 0);
    }
    EXPECT_EQ(description.ReleaseService(KZ_SERVICE_BW_AUDIO), KZ_E_DEVICE_NOT_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Models, DeviceControlChoice, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

using DeviceControlText = ProgramTest;

// Without a device the serial texts stay empty, each with its service's failure.
TEST_F(DeviceControlText, SerialNumbersWithoutADevice) {
    char text[16] = "junk";
    KzQeLiveQoControl port("Port");
    EXPECT_EQ(port.GetESNString(text), KZ_E_NOTIMPL);
    KzQuarrowControl quarrow;
    EXPECT_EQ(quarrow.GetESNString(text), KZ_E_DEVICE_NOT_OPEN);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "junk");
    KzQeControl qe("Unit", KZ_CLIENTID_TALIQ);
    EXPECT_EQ(qe.GetESNString(text), KZ_E_MEMORY_READ);
    EXPECT_STREQ(text, "");
}

// A control with a service object, that says when it goes.
struct Audio : KzBaseService {};
class ServingControl : public KzDeviceControlBase {
  public:
    explicit ServingControl(bool* deleted) : deleted_(deleted) {
        SetService(KZ_SERVICE_BW_AUDIO, &audio_);
        SetService(KZ_SERVICE_METER_SYSTEM, &meters_);
    }
    ~ServingControl() override { *deleted_ = true; }
    bool HasService(std::uint32_t id) override {
        return id == KZ_SERVICE_BW_AUDIO || id == KZ_SERVICE_METER_SYSTEM;
    }
    Audio audio_;
    Audio meters_;

  private:
    bool* deleted_;
};

using DescriptionServices = ProgramTest;

TEST_F(DescriptionServices, AHeldServiceKeepsItsControlPastRemovalAndArrival) {
    bool firstDeleted = false;
    bool secondDeleted = false;
    KzDeviceDescription description;
    auto* first = new ServingControl(&firstDeleted);
    description.SetController(first);
    std::uint32_t result = 1;
    KzBaseService* audio = description.AcquireService(KZ_SERVICE_BW_AUDIO, &result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(audio, &first->audio_);
    EXPECT_EQ(first->UseCount(KZ_SERVICE_BW_AUDIO), 1);
    // Releasing an id that was never acquired answers 0 and changes nothing: no count goes
    // below zero, and the control stays pinned by the service still held.
    EXPECT_EQ(description.ReleaseService(KZ_SERVICE_METER_SYSTEM), 0u);
    EXPECT_EQ(description.ReleaseService(40), 0u);
    EXPECT_EQ(first->UseCount(KZ_SERVICE_METER_SYSTEM), 0);
    EXPECT_EQ(first->UseCount(KZ_SERVICE_BW_AUDIO), 1);
    EXPECT_EQ(description.InUseCount(), 1);

    description.SetController(nullptr);  // the device goes
    EXPECT_FALSE(firstDeleted);
    // Giving back what was never taken does not let go of the control that is still in use.
    EXPECT_EQ(description.ReleaseService(KZ_SERVICE_METER_SYSTEM), 0u);
    EXPECT_FALSE(firstDeleted);
    EXPECT_EQ(description.InUseCount(), 1);
    EXPECT_EQ(description.AcquireService(KZ_SERVICE_METER_SYSTEM, &result), nullptr);
    EXPECT_EQ(result, KZ_E_DEVICE_NOT_OPEN);
    EXPECT_EQ(description.InUseCount(), 1);

    description.SetController(new ServingControl(&secondDeleted));  // and comes back
    KzBaseService* meters = description.AcquireService(KZ_SERVICE_METER_SYSTEM, &result);
    EXPECT_EQ(meters, &first->meters_);  // still the pinned control's
    EXPECT_EQ(description.InUseCount(), 2);
    EXPECT_EQ(description.ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_FALSE(firstDeleted);
    EXPECT_EQ(description.ReleaseService(KZ_SERVICE_METER_SYSTEM), 0u);
    EXPECT_TRUE(firstDeleted);  // at the last release, not at the removal
    EXPECT_EQ(description.InUseCount(), 0);
    EXPECT_EQ(description.ReleaseService(KZ_SERVICE_METER_SYSTEM), KZ_E_DEVICE_NOT_OPEN);
    EXPECT_FALSE(secondDeleted);
    description.SetController(nullptr);
    EXPECT_TRUE(secondDeleted);
}

TEST_F(DescriptionServices, AcquiringTwiceCountsTwiceAndReleasingTwiceReturnsBoth) {
    bool deleted = false;
    KzDeviceDescription description;
    auto* control = new ServingControl(&deleted);
    description.SetController(control);
    std::uint32_t result = 1;
    description.AcquireService(KZ_SERVICE_BW_AUDIO, &result);
    description.AcquireService(KZ_SERVICE_BW_AUDIO, nullptr);
    EXPECT_EQ(control->UseCount(KZ_SERVICE_BW_AUDIO), 2);
    EXPECT_EQ(description.ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_EQ(description.ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_EQ(description.ReleaseService(KZ_SERVICE_BW_AUDIO), KZ_E_DEVICE_NOT_OPEN);
    EXPECT_EQ(control->UseCount(KZ_SERVICE_BW_AUDIO), 0);
    EXPECT_FALSE(deleted);  // the description still holds it as the current control
}

}  // namespace
