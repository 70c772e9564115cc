// The side-button count each pad model sets is the value a saved entry that
// does not fit gives: the line, the value a Get answers and the next save
// all say the model's count, which its stages go on using.

#include "Common/DerazIrovud/KelbinTD.h"
#include "Common/DerazIrovud/QuarrinTD.h"
#include "Common/DerazIrovud/TesselTD.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/DerazIrovud/PadModelRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SidebuttonCountSettingTest : public padtest::PadModelTest {
protected:
    // Reads a file holding the element under NumSidebuttons for the device.
    static void ReadEntry(CTouchDevice* device_I, const std::string& element_I)
    {
        const std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\"><" +
                                 device_I->GetName() + " type=\"map\"><NumSidebuttons " + element_I +
                                 "</NumSidebuttons></" + device_I->GetName() + "></root>\n";
        device_I->FromSettings(CSettingsMap::ReadFromXMLBuffer(file));
    }

    // What a peer's Get of the count answers.
    static uint32_t Got(CTouchDevice* device_I)
    {
        CEventPacket get = Ask(device_I, EParameterIDNumSidebuttons, ECommandGet);
        EXPECT_EQ(get.Status(), ORVSTATUS_SUCCESS);
        return get.UnPackData_(uint32_t{0xFFFF});
    }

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

const SSBCForm kSBCForms[] = {
    {"type=\"integer\">-1", "-1", "0 to 4294967295"},
    {"type=\"integer\">18446744073709551617", "18446744073709551617", "0 to 4294967295"},
    {"type=\"string\">abc", "\"abc\"", "a form it does not read; it takes 0 to 4294967295"},
    {"type=\"double\">1.0", "1.0", "a form it does not read; it takes 0 to 4294967295"},
    {"type=\"bool\">true", "true", "a form it does not read; it takes 0 to 4294967295"},
};

} // namespace

TEST_F(SidebuttonCountSettingTest, AnEntryThatDoesNotFitGivesTheModelsCount)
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
    for (const SModel& model : models) {
        for (const SSBCForm& form : kSBCForms) {
            SCOPED_TRACE(std::string(model.name) + " " + form.element);
            mDiag.Clear();
            ReadEntry(model.device, form.element);
            EXPECT_EQ(mDiag.SyslogMessages(),
                      std::vector<std::string>{"The saved value " + std::string(form.shown) +
                                               " of NumSidebuttons does not fit (" + form.why + "); its default " +
                                               std::to_string(model.count) + " is used."});
            EXPECT_EQ(Got(model.device), model.count);
            EXPECT_EQ(Saved(model.device), model.count);
        }
        // An entry that fits is read back as it stands.
        ReadEntry(model.device, "type=\"integer\">3");
        EXPECT_EQ(Got(model.device), 3u);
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
