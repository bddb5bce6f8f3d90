// Walking configuration descriptors that come from a device: well-formed sets
// are found whole, malformed lengths are never read beyond; and the
// select-configuration URB built from them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/pool.h"
#include "platform/usb/usbd_lib.h"

namespace {

// Configuration 1: interface 0 with alternates 0 (no endpoints) and 1 (two
// isochronous endpoints), interface 1 with one interrupt endpoint.
std::vector<UCHAR> SampleConfiguration() {
    std::vector<UCHAR> c = {9,    2,    0,    0, 2, 1, 0,    0x80, 50,   9,    4, 0, 0, 0, 0xFF,
                            2,    0,    0,    9, 4, 0, 1,    2,    0xFF, 2,    0, 0, 7, 5, 0x01,
                            0x05, 0xFF, 0x03, 1, 7, 5, 0x82, 0x05, 0xFF, 0x03, 1, 9, 4, 1, 0,
                            1,    0xFF, 3,    0, 0, 7, 5,    0x87, 0x03, 8,    0, 1};
    // The set totals 57 bytes, but only the low byte of wTotalLength is written and the high byte
    // stays 0, so the set must stay under 256 bytes.
    c[2] = static_cast<UCHAR>(c.size());
    return c;
}

TEST(UsbdLib, FindsInterfacesBySettingAndClass) {
    auto c = SampleConfiguration();
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.data());
    // After the two pointers come interface number, alternate setting, class, subclass and
    // protocol, where -1 matches anything; alternate 0 at offset 9 is skipped, so the match is the
    // descriptor at offset 18.
    auto* alt1 = USBD_ParseConfigurationDescriptorEx(config, config, 0, 1, -1, -1, -1);
    ASSERT_NE(alt1, nullptr);
    EXPECT_EQ(alt1->bNumEndpoints, 2);
    EXPECT_EQ(reinterpret_cast<UCHAR*>(alt1) - c.data(), 18);
    // Only interface 1 has subclass 3, since both settings of interface 0 have subclass 2, so the
    // first match is the descriptor at offset 41.
    auto* second = USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, -1, 3, -1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bInterfaceNumber, 1);
    // A real interface with an absent alternate, and an absent interface, must both yield null
    // rather than some nearby descriptor.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, config, 0, 7, -1, -1, -1), nullptr);
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, config, 2, -1, -1, -1, -1), nullptr);
}

TEST(UsbdLib, MalformedLengthsStopTheWalk) {
    struct Case {
        const char* what;
        std::size_t at;
        UCHAR bLength;
    };
    // Each case breaks the interface descriptor of interface 1 (offset 41).
    const Case cases[] = {{"zero length", 41, 0},
                          {"length 1", 41, 1},
                          {"runs past the total", 41, 40},
                          {"an earlier endpoint runs past the total", 27, 200}};
    // Each case starts from a fresh copy, so only one byte differs from the well-formed set.
    for (const Case& k : cases) {
        auto c = SampleConfiguration();
        // In the last case the endpoint at offset 27 claims 200 bytes and reaches past byte 57, so
        // the walk must stop before it ever gets to offset 41.
        c[k.at] = k.bLength;
        auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.data());
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, config, 1, 0, -1, -1, -1), nullptr)
            << k.what;
    }
    // A total shorter than the header finds nothing; a total that cuts the
    // set finds only what lies wholly inside it.
    auto c = SampleConfiguration();
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.data());
    // 5 is less than the 9-byte configuration header itself.
    config->wTotalLength = 5;
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1), nullptr);
    // With a total of 45, alternate 1 (offsets 18 to 26) lies wholly inside, while interface 1
    // spans offsets 41 to 49 and crosses the cut.
    config->wTotalLength = 45;
    EXPECT_NE(USBD_ParseConfigurationDescriptorEx(config, config, 0, 1, -1, -1, -1), nullptr);
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, config, 1, 0, -1, -1, -1), nullptr);
}

TEST(UsbdLib, ConfigurationRequestHasRoomForEveryPipe) {
    // The mark is taken before the URB is allocated, so the closing leak report covers only this
    // test's allocations.
    const ULONGLONG mark = KzPoolMark();
    auto c = SampleConfiguration();
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.data());
    // The list ends with a null entry; the builder writes each entry's Interface pointer to its
    // record inside the URB.
    USBD_INTERFACE_LIST_ENTRY list[3] = {
        {USBD_ParseConfigurationDescriptorEx(config, config, 0, 1, -1, -1, -1), nullptr},
        {USBD_ParseConfigurationDescriptorEx(config, config, 1, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    PURB urb = USBD_CreateConfigurationRequestEx(config, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, config);
    // The first record begins at the URB's embedded Interface field, and the next follows right
    // after it, sized for its own pipe count.
    EXPECT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 2u);
    EXPECT_EQ(list[0].Interface->AlternateSetting, 1);
    EXPECT_EQ(list[0].Interface->Length, GET_USBD_INTERFACE_SIZE(2));
    EXPECT_EQ(reinterpret_cast<UCHAR*>(list[1].Interface),
              reinterpret_cast<UCHAR*>(list[0].Interface) + GET_USBD_INTERFACE_SIZE(2));
    EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
    // The select-configuration struct already holds one interface record, so that size is taken
    // off and the two pipe-sized records are added.
    const ULONG expected = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION) +
                           GET_USBD_INTERFACE_SIZE(2) + GET_USBD_INTERFACE_SIZE(1);
    EXPECT_EQ(urb->UrbHeader.Length, expected);
    ExFreePool(urb);
    // A list holding only the terminator yields no URB, and must leave nothing allocated.
    USBD_INTERFACE_LIST_ENTRY empty[1] = {{nullptr, nullptr}};
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(config, empty), nullptr);
    EXPECT_EQ(KzPoolLeakReport(mark), "");
}

}  // namespace
