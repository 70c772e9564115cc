/*
 * Checks that SensorDamage::Say reports each damage kind only the first time, as an error-level
 * syslog line in that kind's own text, and that Line returns the same text.
 */
#include "Common/Devices/SensorDamage.h"

#include "tests/Common/Foundation/NoticeCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SensorDamage::EKind;

// Each kind of damage a sensor sends is said once, as an error, in its own
// words; never as an assertion.
TEST(SensorDamage, EachKindIsSaidOnceInItsOwnWords)
{
    orveltest::NoticeCapture said;
    const EKind kinds[] = {EKind::kOtherLength, EKind::kTooManyContacts, EKind::kNoSize,
                           EKind::kContactState, EKind::kOutOfShape,     EKind::kUnknownReport};
    // Three rounds of all six kinds, yet only six messages are expected, so repeats must be
    // silent.
    for (int round = 0; round < 3; ++round) {
        for (EKind kind : kinds) {
            SensorDamage::Say(kind);
        }
    }
    // The order follows the first round, which follows the kinds array.
    EXPECT_EQ(said.SyslogMessages(),
              (std::vector<std::string>{
                  "A touch sensor report was not of its sensor's length; it is read as far as it goes.",
                  "A touch sensor report counted more contacts than it can carry; such reports are dropped.",
                  "A touch sensor report gave a contact no size; the size is kept as given.",
                  "A touch sensor report gave a contact a state that contradicts itself or says nothing; the contact "
                  "is read as far as the state allows.",
                  "A touch sensor report was cut short or held a record out of shape; what could not be read is "
                  "dropped.",
                  "A touch sensor sent a report of a kind this driver does not read; it is dropped."}));
    for (const plat::DiagRecord& record : said.Records()) {
        EXPECT_EQ(record.level, plat::LogLevel::Error);
    }
    // Damage is reported as an error, never asserted on.
    EXPECT_EQ(said.Assertions(), std::vector<std::string>{});
    // kNoSize is third in the array, so its text is message 2.
    EXPECT_STREQ(SensorDamage::Line(EKind::kNoSize), said.SyslogMessages()[2].c_str());
}
