// Calibration records: their descriptors and defaults, the index of a data point name, and a
// calibration file that goes to text and back with names holding blanks, commas and quotes.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "dil/subsystem/CalibrationRecords.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/InstanceText.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"

namespace {
// Passing this descriptor for the second Instance makes get write a record as text and set read it
// back, so the String it describes must outlive the call.
Descriptor const* text() { return DescriptorHelper<String>::getDescriptor(); }
}  // namespace

TEST(Calibration, RecordsAreRegisteredWithTheirFieldsAndDefaults) {
    // The list types are looked up under their own spelled-out names, so each needs a registration
    // besides that of its element type.
    for (char const* name :
         {"CalibrationParam", "CalibrationData", "CalibrationFile", "List<CalibrationParam>", "List<CalibrationData>"}) {
        EXPECT_NE(Descriptors::get(String(name)), nullptr) << name;
    }
    EXPECT_EQ(CalibrationParam::getClassDescriptor()->getFields().getCount(), 5);
    EXPECT_EQ(CalibrationData::getClassDescriptor()->getFields().getCount(), 2);
    EXPECT_EQ(CalibrationFile::getClassDescriptor()->getFields().getCount(), 1);
    // The base name is a plain member without a field: reflection does not see it, and
    // ParseDataPointName derives it from dataPointName.
    EXPECT_EQ(CalibrationParam::getClassDescriptor()->getField(String("dataPointBaseName")), nullptr);
    EXPECT_EQ(CalibrationParam::getClassDescriptor()->getField(String("gain"))->uiName, String("Calibration Gain"));

    Descriptor const* d = CalibrationParam::getClassDescriptor();
    // The descriptor makes the instance, so the same descriptor has to delete it. The checks in
    // between are EXPECT, not ASSERT, because an ASSERT that fails returns at once and would skip
    // deleteInstance.
    CalibrationParam* made = static_cast<CalibrationParam*>(d->createInstance());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->dataPointName.isEmpty());
    EXPECT_EQ(made->gain, 1.0);
    EXPECT_EQ(made->offset, 0.0);
    EXPECT_EQ(made->minUser, -16.0);
    EXPECT_EQ(made->maxUser, 16.0);
    d->deleteInstance(made);
}

TEST(Calibration, DataPointNamesGiveTheirBaseAndIndex) {
    // The base ends at the first bracket and only the first index counts: "a[1][2]" gives "a" and
    // 1. An index that is no number gives 0, as "b[x]" does, while a missing closing bracket is
    // tolerated, so "c[12" still gives 12.
    struct Case {
        char const* name;
        char const* base;
        U32 index;
    } const cases[] = {
        {"Voltage[3]", "Voltage", 3}, {"a[1][2]", "a", 1}, {"plain", "plain", 0},
        {"", "", 0},                  {"b[x]", "b", 0},    {"c[12", "c", 12},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationParam p;
        p.dataPointName = String(c.name);
        // A stale index shows that parsing overwrites it: "plain" has no bracket and must end at
        // 0, not stay at 99.
        p.dataPointIndex = 99;
        p.ParseDataPointName();
        EXPECT_EQ(p.dataPointBaseName, String(c.base));
        EXPECT_EQ(p.dataPointIndex, c.index);
        // Parsing leaves the full name, brackets included, as it was.
        EXPECT_EQ(p.dataPointName, String(c.name));
    }
}

TEST(Calibration, AFileRoundTripsThroughItsText) {
    CalibrationFile file;
    char const* names[] = {"DC link", "Phase A, B", "say \"hi\" [2]", "x"};
    for (int e = 0; e < 2; ++e) {
        CalibrationData data;
        data.exchangerId = e == 0 ? String("subsystem;t;core 1") : String("self;loop;lp");
        for (int i = 0; i < 4; ++i) {
            CalibrationParam p;
            p.dataPointName = String(names[i]);
            // Gains and offsets are sums and multiples of quarters, which a double holds exactly.
            // For e = 1 and i = 3 the gain is 5.5 and the offset -0.75, so the checks below can
            // use plain equality.
            p.gain = 1.5 + i + e;
            p.offset = -0.25 * i;
            p.minUser = -10.0 - i;
            p.maxUser = 10.0 + i;
            data.dataPoints.pushBackItem(p);
        }
        file.exchangers.pushBackItem(data);
    }
    Descriptor const* d = CalibrationFile::getClassDescriptor();
    String form;
    ASSERT_EQ(d->get(Instance(&file, d), Instance(&form, text())), STATUS_SUCCESS);
    CalibrationFile back;
    ASSERT_EQ(d->set(Instance(&back, d), Instance(&form, text())), STATUS_SUCCESS) << form.get();
    // The counts are asserted before any indexing, so a short list ends the test instead of being
    // read past its end.
    ASSERT_EQ(back.exchangers.getCount(), 2);
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(back.exchangers[e].exchangerId, file.exchangers[e].exchangerId);
        ASSERT_EQ(back.exchangers[e].dataPoints.getCount(), 4);
        for (int i = 0; i < 4; ++i) {
            CalibrationParam const& a = file.exchangers[e].dataPoints[i];
            CalibrationParam const& b = back.exchangers[e].dataPoints[i];
            EXPECT_EQ(b.dataPointName, a.dataPointName);
            EXPECT_EQ(b.gain, a.gain);
            EXPECT_EQ(b.offset, a.offset);
            EXPECT_EQ(b.minUser, a.minUser);
            EXPECT_EQ(b.maxUser, a.maxUser);
        }
    }

    // The list on its own: "[]" when empty; a text that is not a list changes nothing.
    Descriptor const* list = DescriptorHelper<List<CalibrationParam>>::getDescriptor();
    List<CalibrationParam> empty;
    String emptyForm;
    ASSERT_EQ(list->get(Instance(&empty, list), Instance(&emptyForm, text())), STATUS_SUCCESS);
    EXPECT_EQ(emptyForm, String("[]"));
    List<CalibrationParam> kept = file.exchangers[0].dataPoints;
    String notAList("3");
    // The refused text must leave the four copied records in place, so a failed set may not empty
    // the list first.
    EXPECT_EQ(list->set(Instance(&kept, list), Instance(&notAList, text())), STATUS_FAILURE);
    EXPECT_EQ(kept.getCount(), 4);

    // An empty text leaves a record as it is; a copy is independent.
    String nothing;
    // Unlike text of the wrong form, empty text counts as success, and the two exchangers read
    // earlier remain.
    EXPECT_EQ(d->set(Instance(&back, d), Instance(&nothing, text())), STATUS_SUCCESS);
    EXPECT_EQ(back.exchangers.getCount(), 2);
    CalibrationFile copy = file;
    copy.exchangers[0].dataPoints[0].gain = 42.0;
    // The first gain was 1.5 + 0 + 0, so 1.5 here shows that the nested lists were copied and not
    // shared with the changed copy.
    EXPECT_EQ(file.exchangers[0].dataPoints[0].gain, 1.5);
    CalibrationData& self = copy.exchangers[1];
    // Assigning a record to itself must not clear its list before copying from it, or the four
    // points would be lost.
    self = self;
    EXPECT_EQ(self.dataPoints.getCount(), 4);
}

// A gain or offset that is no finite number would calibrate every value into NaN or an infinity:
// the text the writer makes of one is refused when read back. The user range may be open.
TEST(Calibration, AGainOrOffsetIsAFiniteNumber) {
    struct Case {
        char const* what;
        double gain, offset, maxUser;
        bool read;
    } const cases[] = {
        {"finite", 2.0, -1.0, 10.0, true},
        {"NaN gain", std::numeric_limits<double>::quiet_NaN(), 0.0, 10.0, false},
        {"infinite gain", std::numeric_limits<double>::infinity(), 0.0, 10.0, false},
        {"infinite offset", 1.0, -std::numeric_limits<double>::infinity(), 10.0, false},
        {"open range", 1.0, 0.0, std::numeric_limits<double>::infinity(), true},
    };
    Descriptor const* d = CalibrationFile::getClassDescriptor();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        CalibrationFile file;
        CalibrationData data;
        data.exchangerId = String("e");
        CalibrationParam p;
        p.dataPointName = String("x");
        p.gain = c.gain;
        p.offset = c.offset;
        // minUser is not set and keeps its default, so the open range runs from -16 to infinity.
        p.maxUser = c.maxUser;
        data.dataPoints.pushBackItem(p);
        file.exchangers.pushBackItem(data);
        String form;
        // Writing succeeds for non-finite values too; the refusal comes only from set.
        ASSERT_EQ(d->get(Instance(&file, d), Instance(&form, text())), STATUS_SUCCESS);
        CalibrationFile back;
        Status status = d->set(Instance(&back, d), Instance(&form, text()));
        EXPECT_EQ(status == STATUS_SUCCESS, c.read) << form.get();
        // A refused text promises nothing about back, so its contents are checked only for
        // accepted cases.
        if (!c.read) continue;
        ASSERT_EQ(back.exchangers.getCount(), 1);
        ASSERT_EQ(back.exchangers[0].dataPoints.getCount(), 1);
        EXPECT_EQ(back.exchangers[0].dataPoints[0].gain, c.gain);
        // Infinity compares equal to itself, so this check also covers the open range.
        EXPECT_EQ(back.exchangers[0].dataPoints[0].maxUser, c.maxUser);
    }
}
