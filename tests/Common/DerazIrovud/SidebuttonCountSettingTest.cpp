// The side-button count is each pad model's own, as the finger count is:
// what a file holds never sets it. An entry that is the model's count says
// nothing; one that fits but is another count, or one that does not fit,
// says so in one line naming the model's count, which a Get answers, the
// next save writes and the model's stages go on using.

#include "Common/DerazIrovud/KelbinTD.h"
#include "Common/DerazIrovud/QuarrinTD.h"
#include "Common/DerazIrovud/TesselTD.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/DerazIrovud/PadModelRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class SidebuttonCountSettingTest : public padtest::PadModelTest {
protected:
    // A file holding the element under the name for the device.
    static CSettingsMapPtr FileOf(CTouchDevice* device_I, const std::string& name_I, const std::string& element_I)
    {
        const std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\"><" +
                                 device_I->GetName() + " type=\"map\"><" + name_I + " " + element_I + "</" +
                                 name_I + "></" + device_I->GetName() + "></root>\n";
        return CSettingsMap::ReadFromXMLBuffer(file);
    }

    // What a peer's Get of a count answers.
    static uint32_t Got(CTouchDevice* device_I, EEventIdentifier id_I = EParameterIDNumSidebuttons)
    {
        CEventPacket get = Ask(device_I, id_I, ECommandGet);
        EXPECT_EQ(get.Status(), ORVSTATUS_SUCCESS);
        return get.UnPackData_(uint32_t{0xFFFF});
    }

    // The count the next save writes; -1 for none.
    static int64_t Saved(CTouchDevice* device_I)
    {
        const CSettingsMapPtr own = device_I->ToSettings(false)->ObjectForKey<CSettingsMap>(device_I->GetName());
        const CSettingsIntegerPtr count = CSettingsInteger::CastToInteger(own->ObjectForKey("NumSidebuttons"));
        return count ? count->GetValue() : -1;
    }
};

struct SSBCForm {
    const char* element;
    const char* shown;
    const char* why;
};

// Entries no count is read from, the last build's damage among them.
const SSBCForm kSBCDamaged[] = {
    {"type=\"integer\">-1", "-1", "0 to 4294967295"},
    {"type=\"integer\">4294967296", "4294967296", "0 to 4294967295"},
    {"type=\"integer\">18446744073709551617", "18446744073709551617", "0 to 4294967295"},
    {"type=\"string\">abc", "\"abc\"", "a form it does not read; it takes 0 to 4294967295"},
    {"type=\"double\">1.0", "1.0", "a form it does not read; it takes 0 to 4294967295"},
    {"type=\"bool\">true", "true", "a form it does not read; it takes 0 to 4294967295"},
    {"type=\"int\">4", "4", "a type it does not read, \"int\"; it takes 0 to 4294967295"},
};

// Counts that fit: the last build's saved 0 first.
const uint32_t kSBCCounts[] = {0, 2, 4, 7, 64, 4294967295u};

} // namespace

TEST_F(SidebuttonCountSettingTest, TheModelsCountStaysWhateverTheFileHolds)
{
    struct SModel {
        const char* name;
        CTouchDevice* device;
        uint32_t count;
    };
    const SModel models[] = {
        {"Tessel two-finger", Make<CTessel2FingerTD>(0xD1), 4},
        {"TesselPlus", Make<CTesselPlusTD>(0xD6), 4},
        {"Quarrin", Make<CQuarrinTD>(0xDC), 4},
        {"Kelbin", Make<CKelbinTD>(0x318), 2},
        // Its buttons go to the pen driver: the count stays 0.
        {"Quarrin, pen-relayed", Make<CQuarrinTD>(0x302), 0},
    };
    const std::string own = " of NumSidebuttons is not the device's own; its own ";
    for (const SModel& model : models) {
        const std::string count = std::to_string(model.count);
        for (const SSBCForm& form : kSBCDamaged) {
            SCOPED_TRACE(std::string(model.name) + " " + form.element);
            mDiag.Clear();
            model.device->FromSettings(FileOf(model.device, "NumSidebuttons", form.element));
            EXPECT_EQ(mDiag.SyslogMessages(),
                      std::vector<std::string>{"The saved value " + std::string(form.shown) +
                                               " of NumSidebuttons does not fit (" + form.why + "); its default " +
                                               count + " is used."});
            EXPECT_EQ(Got(model.device), model.count);
            EXPECT_EQ(Saved(model.device), model.count);
        }
        for (const uint32_t saved : kSBCCounts) {
            for (const char* type : {"integer", "string"}) {
                SCOPED_TRACE(std::string(model.name) + " " + type + " " + std::to_string(saved));
                mDiag.Clear();
                model.device->FromSettings(FileOf(model.device, "NumSidebuttons",
                                                  "type=\"" + std::string(type) + "\">" + std::to_string(saved)));
                EXPECT_EQ(mDiag.SyslogMessages(),
                          saved == model.count
                              ? std::vector<std::string>{}
                              : std::vector<std::string>{"The saved value " + std::to_string(saved) + own + count +
                                                         " is used."});
                EXPECT_EQ(Got(model.device), model.count);
                EXPECT_EQ(Saved(model.device), model.count);
            }
        }
        // Nor does a defaults file set it, or its default.
        SCOPED_TRACE(model.name);
        mDiag.Clear();
        CSettingsMapPtr defaults = CSettingsMap::New();
        defaults->SetKeyAndInteger("NumSidebuttons", 7);
        model.device->DefaultFromSettings(defaults);
        EXPECT_EQ(mDiag.SyslogMessages(),
                  std::vector<std::string>{"The saved value 7" + own + count + " is used."});
        EXPECT_EQ(Got(model.device), model.count);
        EXPECT_EQ(Ask(model.device, EParameterIDNumSidebuttons, ECommandGetDefault).UnPackData_(uint32_t{0xFFFF}),
                  model.count);
    }
}

// The greatest number of fingers is the model's too: the defaults files,
// which may set what is kept for the run, do not set it.
TEST_F(SidebuttonCountSettingTest, TheModelsFingerCountStaysWhateverADefaultsFileHolds)
{
    CTouchDevice* device = Make<CQuarrinTD>(0xDC);
    const uint32_t fingers = Got(device, EParameterIDFingersSupported);
    ASSERT_EQ(fingers, 16u);
    const std::string line = "The saved value 5 of FingersSupported is not the device's own; its own 16 is used.";
    for (const auto& [element, said] :
         {std::pair<const char*, std::string>{"type=\"integer\">16", ""},
          {"type=\"integer\">5", line},
          {"type=\"string\">5", line},
          {"type=\"integer\">-5", "The saved value -5 of FingersSupported does not fit (0 to 4294967295); its "
                                  "default 16 is used."}}) {
        SCOPED_TRACE(element);
        mDiag.Clear();
        const CSettingsMapPtr file = FileOf(device, "FingersSupported", element);
        device->DefaultFromSettings(file->ObjectForKey<CSettingsMap>(device->GetName()));
        EXPECT_EQ(mDiag.SyslogMessages(), said.empty() ? std::vector<std::string>{} : std::vector<std::string>{said});
        EXPECT_EQ(Got(device, EParameterIDFingersSupported), 16u);
    }
}

// A peer reads the count; the model alone sets it.
TEST_F(SidebuttonCountSettingTest, APeerMayNotSetTheCount)
{
    CTouchDevice* device = Make<CQuarrinTD>(0xDC);
    CEventPacket set;
    set.SetCommand(ECommandSet);
    set.AddKey(EParameterIDNumSidebuttons);
    set.PackData_(uint32_t{9});
    set.SetRemote(true);
    device->ProcessEvent(set);
    EXPECT_EQ(set.Status(), ORVSTATUS_RESOURCE_ACCESS_DENIED);
    EXPECT_EQ(Got(device), 4u);
}
