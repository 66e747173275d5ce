// The device table against the two copies kept apart on purpose: the
// emulator's device models (asked through their interface, as the socket
// server asks them) and the kernel tests' record. A fact the table gets
// wrong, or a copy that drifts, fails here.
#include "devices/DeviceTable.h"
#include "DeviceModel.h"
#include "devices/DeviceList.h"
#include "kernel/KernelDevices.h"
#include "operations/FirmwareUpdate.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The table's command word as a narrow string, which the emulator and the sets here take. Each
// character is simply cast, which is right only while the words stay plain ASCII.
std::string word(const ZvDeviceEntry& entry) {
    std::string text;
    for (const wchar_t* c = entry.commandName; *c != L'\0'; ++c)
        text += static_cast<char>(*c);
    return text;
}

// Returns void because ASSERT_TRUE needs that; the model's own error text goes into the failure
// message.
void applyState(zvremu::DeviceModel& model, const char* json) {
    rapidjson::Document state;
    state.Parse(json);
    std::string error;
    ASSERT_TRUE(model.applyState(state, error)) << error;
}

// A set's insert reports false in second for a value it already holds, which is how duplicates
// show. The same index is used for the table and for the device list, so the two must also agree
// in order.
TEST(DeviceTable, EachModelAndWordOnceInDeviceListOrder) {
    std::set<int> models;
    std::set<std::string> words;
    for (unsigned int i = 0; i < DeviceTable::kCount; ++i) {
        const ZvDeviceEntry& entry = DeviceTable::kEntries[i];
        EXPECT_TRUE(models.insert(entry.model).second) << entry.model;
        EXPECT_TRUE(words.insert(word(entry)).second) << word(entry);
        // Compares addresses: the lookup must hand out the table's own entry, not an equal copy.
        EXPECT_EQ(DeviceTable::find(entry.model), &entry);
        // The device objects take their identity from the table.
        DeviceBase* device = DeviceList::device(i);
        EXPECT_EQ(device->model(), entry.model);
        EXPECT_EQ(device->targetId(), entry.model);
        EXPECT_STREQ(device->commandName(), entry.commandName);
        EXPECT_STREQ(device->modelName(), entry.modelName);
        EXPECT_STREQ(device->productType(), entry.productType);
    }
    for (int model : {0, 7, 9})
        EXPECT_EQ(DeviceTable::find(model), nullptr) << model;
}

// States the rule by hand instead of asking the table, so that the test below has something
// independent to compare with.
bool restartsIntoTheTarviksBootLoader(ZelvarDeviceModel model) {
    return model == DeviceModel_Tarvik || model == DeviceModel_OldTarvik || model == DeviceModel_OlrenClassic;
}

// Goes through every ordered pair, including each model with itself, so the relation must hold in
// both directions and a model always shares with itself.
TEST(DeviceTable, OnlyTheOlderMiceShareTheTarviksBootLoader) {
    for (const ZvDeviceEntry& a : DeviceTable::kEntries)
        for (const ZvDeviceEntry& b : DeviceTable::kEntries)
            EXPECT_EQ(DeviceTable::sharesBootLoader(a.model, b.model),
                      a.model == b.model || (restartsIntoTheTarviksBootLoader(a.model) &&
                                             restartsIntoTheTarviksBootLoader(b.model)))
                << a.model << " " << b.model;
    // For a mouse of the sharing group the second id is the Tarvik's boot loader id; for the
    // Pelago it is simply its own.
    EXPECT_EQ(DeviceTable::secondProductId(DeviceTable::entry(DeviceModel_OlrenClassic)),
              kerneltest::kTarvik.bootProductId);
    EXPECT_EQ(DeviceTable::secondProductId(DeviceTable::entry(DeviceModel_Pelago)),
              kerneltest::kPelagoBootProductId);
}

TEST(DeviceTable, ABootLoaderIdNamesItsOwnModelFirstThenTheMiceThatShareIt) {
    using Models = std::vector<ZelvarDeviceModel>;
    // The Tarvik's id is ambiguous, since three models can show up under it. The reverse does not
    // hold: the Old Tarvik's own boot id names that model alone.
    EXPECT_EQ(FirmwareUpdate::modelsWithBootLoaderId(kerneltest::kTarvik.bootProductId),
              (Models{DeviceModel_Tarvik, DeviceModel_OldTarvik, DeviceModel_OlrenClassic}));
    EXPECT_EQ(FirmwareUpdate::modelsWithBootLoaderId(kerneltest::kOldTarvik.bootProductId),
              (Models{DeviceModel_OldTarvik}));
    EXPECT_EQ(FirmwareUpdate::modelsWithBootLoaderId(kerneltest::kPelagoBootProductId),
              (Models{DeviceModel_Pelago}));
    EXPECT_EQ(FirmwareUpdate::modelsWithBootLoaderId(kerneltest::kTarvik.normalProductId), Models{});
    // The keyboard has the same product id in both modes, so its id says nothing about a boot
    // loader and must give an empty list, as must ids of normal firmware and zero.
    EXPECT_EQ(FirmwareUpdate::modelsWithBootLoaderId(kerneltest::kKeyboardProductId), Models{});
    EXPECT_EQ(FirmwareUpdate::modelsWithBootLoaderId(0), Models{});
}

TEST(DeviceTable, TheEmulatorPlaysEveryModelWithATransportUnderTheTablesIds) {
    for (const ZvDeviceEntry& entry : DeviceTable::kEntries) {
        SCOPED_TRACE(word(entry));
        std::unique_ptr<zvremu::DeviceModel> model = zvremu::createModel(word(entry));
        EXPECT_EQ(zvremu::isModelWord(word(entry)), entry.transport != Transport_None);
        // A model without a transport must be unknown to the emulator too, so there is nothing
        // further to compare.
        if (entry.transport == Transport_None) {
            EXPECT_EQ(model, nullptr);
            continue;
        }
        ASSERT_NE(model, nullptr);
        EXPECT_STREQ(model->productName(), entry.modelName);
        EXPECT_EQ(model->vendorId(), entry.vendorId);
        EXPECT_EQ(model->productId(), entry.productId);
        const bool onPipe = entry.transport == Transport_UsbPipe;
        // Everything not on the USB pipe starts out on HID, which includes the legacy models until
        // their firmware is switched below.
        EXPECT_EQ(model->bus(), onPipe ? zvremu::Bus::UsbPipe : zvremu::Bus::Hid);
        // From here the model stays in boot mode, and the legacy block relies on it: the second
        // boot id is read there without another change of mode.
        ASSERT_TRUE(model->setMode(zvremu::Mode::Boot));
        EXPECT_EQ(model->productId(), entry.bootProductId);

        if (entry.transport == Transport_Legacy) {
            // On current firmware: the vendor pipe, and the shared boot loader.
            applyState(*model, R"({"firmware":"current","bootloader":"usb"})");
            EXPECT_EQ(model->bus(), zvremu::Bus::UsbPipe);
            EXPECT_EQ(model->productId(), DeviceTable::secondProductId(entry));
            ASSERT_TRUE(model->setMode(zvremu::Mode::Normal));
            // On current firmware a legacy mouse keeps its normal product id and only the bus
            // differs, so the id alone does not tell which transport to use.
            EXPECT_EQ(model->bus(), zvremu::Bus::UsbPipe);
            EXPECT_EQ(model->productId(), entry.productId);
        }
    }
}

TEST(DeviceTable, TheKernelTestsRecordTheTablesIds) {
    // Brings the kernel tests' constants, which are partly structs and partly single values, into
    // one shape that a single loop can check.
    struct Copy {
        const char* word;
        int model;
        uint16_t vendorId;
        uint16_t productId;
        uint16_t bootProductId;
    };
    using namespace kerneltest;
    const Copy copies[] = {
        {kTarvik.word, kTarvik.model, kVendor, kTarvik.normalProductId, kTarvik.bootProductId},
        {kOlrenSense.word, kOlrenSense.model, kVendor, kOlrenSense.normalProductId,
         kOlrenSense.bootProductId},
        {"pelago", DeviceModel_Pelago, kVendor, kPelagoProductId, kPelagoBootProductId},
        {"lumo", DeviceModel_Lumo, kKeyboardVendor, kKeyboardProductId, kKeyboardProductId},
        {kOldTarvik.word, kOldTarvik.model, kVendor, kOldTarvik.normalProductId, kOldTarvik.bootProductId},
        {kOlrenClassic.word, kOlrenClassic.model, kVendor, kOlrenClassic.normalProductId,
         kOlrenClassic.bootProductId},
    };
    // The lookup goes by model number, and the word is then compared as well, so a record with the
    // right ids under the wrong model fails.
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.word);
        const ZvDeviceEntry* entry = DeviceTable::find(copy.model);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(word(*entry), copy.word);
        EXPECT_EQ(entry->vendorId, copy.vendorId);
        EXPECT_EQ(entry->productId, copy.productId);
        EXPECT_EQ(entry->bootProductId, copy.bootProductId);
    }
}

} // namespace
