// The Driver page through the whole stack: the applet in the Control Panel
// host, a simulated device and the audio driver. What the page writes is
// checked by what the next run of the applet reads back from the driver.
#include <gtest/gtest.h>

#include <functional>

#include <cstring>

#include "controlpanel/main/kz_driver_tab_controller.h"
#include "controlpanel/tests/support/applet_world.h"
#include "devmgr/kmsg/kz_asio_service.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_result.h"

namespace {

void RunHost() {
    Control_RunDLL(nullptr, nullptr, ("\"" + AppletPath() + "\",0").c_str(), SW_SHOW);
}

HWND DriverPage(HWND dialog) {
    for (const TabItem& item : TabItems(dialog)) {
        if (GetDlgCtrlID(item.page) == 102) {
            return item.page;
        }
    }
    return nullptr;
}

std::u16string SelectedText(HWND combo) {
    const auto index = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const auto texts = ComboTexts(combo);
    return index >= 0 && index < static_cast<int>(texts.size()) ? texts[index] : u"";
}

class DriverPageOnADevice : public ::testing::Test {
  protected:
    void TearDown() override { KzUserClearModalScripts(); }
    // One run of the applet: `act` on the Driver page, then the button `close`.
    void Run(const std::function<void(HWND dialog, HWND page)>& act, int close) {
        KzUserQueueModalScript([&](HWND dialog) {
            HWND page = DriverPage(dialog);
            EXPECT_NE(page, nullptr);
            if (page != nullptr) {
                act(dialog, page);
            }
            KzUiClick(dialog, close);
        });
        RunHost();
    }
    DevMgrMachine world_{32};
};

TEST_F(DriverPageOnADevice, AsioBufferSizeReachesTheDriverAndCancelPutsItBack) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    std::vector<std::u16string> sizes;
    std::u16string client;
    bool applyAfterChange = false;
    Run(
        [&](HWND dialog, HWND page) {
            sizes = ComboTexts(GetDlgItem(page, 1042));
            client = WindowText(GetDlgItem(page, 1033));
            KzUiChoose(page, 1042, 1);  // 256 frames
            applyAfterChange = IsWindowEnabled(GetDlgItem(dialog, 3)) != FALSE;
        },
        IDOK);
    EXPECT_EQ(sizes,
              (std::vector<std::u16string>{u"128", u"256", u"512", u"1024", u"2048", u"4096"}));
    // No ASIO client is delivering: the service fails.
    EXPECT_EQ(client, u"(none)");
    EXPECT_TRUE(applyAfterChange);

    std::u16string shown;
    Run(
        [&](HWND, HWND page) {
            shown = SelectedText(GetDlgItem(page, 1042));
            KzUiChoose(page, 1042, 4);  // 2048, then Cancel
        },
        IDCANCEL);
    EXPECT_EQ(shown, u"256");

    Run([&](HWND, HWND page) { shown = SelectedText(GetDlgItem(page, 1042)); }, IDOK);
    EXPECT_EQ(shown, u"256");
}

TEST_F(DriverPageOnADevice, BufferSliderReachesTheDriver) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    int before = 0;
    Run(
        [&](HWND, HWND page) {
            HWND slider = GetDlgItem(page, 1003);
            before = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
            KzUiDragThumb(slider, {before, before == 5 ? 4 : 5});
        },
        IDOK);
    int after = 0;
    Run(
        [&](HWND, HWND page) {
            after = static_cast<int>(SendMessageW(GetDlgItem(page, 1003), TBM_GETPOS, 0, 0));
        },
        IDOK);
    EXPECT_EQ(after, before == 5 ? 4 : 5);
}

}  // namespace

namespace {

// A service that answers with a name it fills the whole buffer with, or a
// given name, or a failure.
class NamingService : public KzASIOService {
  public:
    std::uint32_t GetAsioClientName(char* buffer, std::uint32_t size) override {
        if (fail) {
            return KZ_E_SERVICE_FAILED;
        }
        if (fillAll) {
            std::memset(buffer, 'x', size);
        } else {
            std::strncpy(buffer, name, size);
        }
        return 0;
    }
    std::uint32_t GetAsioPreferedFormat(std::uint32_t*, std::uint32_t*) override { return 0; }
    std::uint32_t SetAsioPreferedFormat(std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t SetReampMode(bool) override { return 0; }
    bool fail = false;
    bool fillAll = false;
    const char* name = "";
};

TEST(AsioClientText, NoneConnectedOrTheNameKeptWithinItsRoom) {
    WCHAR text[256];
    KzAsioClientText(nullptr, text);
    EXPECT_EQ(std::u16string(text), u"(none)");
    NamingService service;
    service.fail = true;
    KzAsioClientText(&service, text);
    EXPECT_EQ(std::u16string(text), u"(none)");
    service.fail = false;
    KzAsioClientText(&service, text);
    EXPECT_EQ(std::u16string(text), u"Connected");
    service.name = "Host";
    KzAsioClientText(&service, text);
    EXPECT_EQ(std::u16string(text), u"Host");
    // A name with no terminator in its 256 bytes is cut to 255 characters.
    service.fillAll = true;
    KzAsioClientText(&service, text);
    EXPECT_EQ(std::u16string(text), std::u16string(255, u'x'));
}

}  // namespace
