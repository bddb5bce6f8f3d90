// Change callbacks that register and remove callbacks, themselves included,
// while a change is being announced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devmgr/manager/kz_device_mgr_base.h"
#include "devmgr/tests/support/program_fixture.h"

namespace {

class PlainManager : public KzDeviceMgrBase {
  public:
    void OnStart() override {}
};

struct Scene {
    PlainManager manager;
    std::vector<std::string> calls;
};

void Second(KzDeviceDescription*, std::uint8_t connected, void* context) {
    static_cast<Scene*>(context)->calls.push_back("second" + std::to_string(connected));
}

void Third(KzDeviceDescription*, std::uint8_t connected, void* context) {
    static_cast<Scene*>(context)->calls.push_back("third" + std::to_string(connected));
}

// On its first call it removes itself and the third callback and registers
// the second one again (a pair counts once) and a new one.
void First(KzDeviceDescription*, std::uint8_t connected, void* context) {
    auto* scene = static_cast<Scene*>(context);
    scene->calls.push_back("first" + std::to_string(connected));
    scene->manager.RemoveDeviceChangeCallback(First, scene);
    scene->manager.RemoveDeviceChangeCallback(Third, scene);
    scene->manager.AddDeviceChangeCallback(Second, scene);
    scene->manager.AddDeviceChangeCallback(Third, nullptr);  // another context: another pair
}

using DeviceCallbacks = ProgramTest;

TEST_F(DeviceCallbacks, CallbacksMayChangeTheListWhileAChangeIsAnnounced) {
    Scene scene;
    KzDeviceDescription description;
    description.SetName("Unit");
    scene.manager.AddDeviceChangeCallback(First, &scene);
    scene.manager.AddDeviceChangeCallback(Second, &scene);
    scene.manager.AddDeviceChangeCallback(Third, &scene);
    scene.manager.FireDeviceChange(&description, 1);
    // The third was removed before its turn; the one added is not called for
    // this change.
    EXPECT_EQ(scene.calls, (std::vector<std::string>{"first1", "second1"}));
    scene.calls.clear();
    scene.manager.RemoveDeviceChangeCallback(Third, nullptr);
    scene.manager.FireDeviceChange(&description, 0);
    EXPECT_EQ(scene.calls, (std::vector<std::string>{"second0"}));
    scene.manager.Stop();  // empties the list
    scene.calls.clear();
    scene.manager.FireDeviceChange(&description, 1);
    EXPECT_TRUE(scene.calls.empty());
}

}  // namespace
