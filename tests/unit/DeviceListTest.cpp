/*
 * Pins down the fixed device list: its order, how lookups by name, model and class behave, and how
 * firmware versions compare. The tests work on the real list without any connected hardware.
 */
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The match covers the whole name and its case, so a prefix such as "olren" finds nothing although
// two longer names begin with it.
TEST(DeviceList, LooksUpByNameExactly) {
    EXPECT_EQ(DeviceList::findByNameEx("olrensense"), DeviceList::device(1));
    EXPECT_EQ(DeviceList::findByNameEx("OlrenSense"), nullptr);
    EXPECT_EQ(DeviceList::findByNameEx("olren"), nullptr);
    EXPECT_EQ(DeviceList::findByNameEx("olren_classic"), DeviceList::device(5));
}

TEST(DeviceList, LooksUpByModel) {
    // Model numbers have gaps and are not list positions.
    for (int model : {0, 7, 9})
        EXPECT_EQ(DeviceList::findByModelEx(static_cast<ZelvarDeviceModel>(model)), nullptr) << model;
    for (int model : {1, 2, 3, 4, 5, 6, 8})
        EXPECT_EQ(DeviceList::findByModelEx(static_cast<ZelvarDeviceModel>(model))->model(), model);
    // The typed lookup also checks the class: the Lumo is in the list but is no mouse, so asking
    // for it as one yields null.
    EXPECT_EQ(DeviceList::findByModel<MouseDevice*>(DeviceModel_Lumo), nullptr);
    EXPECT_NE(DeviceList::findByModel<MouseDevice*>(DeviceModel_OlrenSense), nullptr);
}

TEST(DeviceList, ForEachVisitsInListOrderByClass) {
    std::vector<std::wstring> all, mice;
    DeviceList::forEach<DeviceBase*>([&](DeviceBase* d) { all.emplace_back(d->commandName()); });
    DeviceList::forEach<MouseDevice*>([&](MouseDevice* d) { mice.emplace_back(d->commandName()); });
    EXPECT_EQ(all, (std::vector<std::wstring>{L"tarvik", L"olrensense", L"pelago", L"lumo", L"old_tarvik",
                                              L"olren_classic", L"olrenpro"}));
    EXPECT_EQ(mice, (std::vector<std::wstring>{L"tarvik", L"olrensense", L"pelago", L"old_tarvik",
                                               L"olren_classic", L"olrenpro"}));
}

TEST(DeviceList, OlrenProHasNoTransportOnThisPlatform) {
    DeviceBase* pro = DeviceList::findByModelEx(DeviceModel_OlrenPro);
    // Asked twice because the answer must stay null after a first attempt as well.
    EXPECT_EQ(pro->connection(), nullptr);
    EXPECT_EQ(pro->connection(), nullptr);
    EXPECT_EQ(pro->evaluateState(), DeviceBase::DeviceState_NoConnection);
    EXPECT_STREQ(pro->modelName(), "Olren Pro");
}

TEST(FirmwareVersion, ComparesMajorThenMinor) {
    // The minor number is a whole number, not a decimal fraction: 0.9 is older than 0.11 because 9
    // < 11. The major number decides first, so 1.0 is newer than 0.11 although its minor is
    // smaller.
    DeviceBase::FirmwareVersion v011{0, 11, {}}, v10{1, 0, {}}, v09{0, 9, {}};
    EXPECT_TRUE(v011.lessEqualThan(0, 11));
    EXPECT_TRUE(v011.greaterEqualThan(0, 11));
    EXPECT_FALSE(v011.lessThan(0, 11));
    EXPECT_FALSE(v10.lessThan(0, 11));
    EXPECT_TRUE(v10.greaterThan(0, 11));
    EXPECT_TRUE(v09.lessThan(0, 11));
}
