// The reflected value types of the exchanger side: the enumeration text tables (ThreadModes,
// RTMethod, SyncExchangerFileToTransferStep), thread and execution modes, step timings and
// overrun statistics, their descriptors' conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "dil/exchangers/ExchangerTypes.h"
#include "dil/exchangers/StepRecords.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/exchangers/SyncExchangerMonitoring.h"
#include "dil/exchangers/ThreadModes.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/BaseEnumDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Instance.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/TypedArgument.h"

using Tavo::SyncExchangerMonitoring::RTMethod;

namespace {

// Runs during static initialisation, ahead of the tests, so the formats are registered before
// values are turned into JSON text and back.
bool const gFormats = (TavoRegisterObjectFormats(), true);

Descriptor const* text() { return DescriptorHelper<String>::getDescriptor(); }

// Converts a number to its item name through the descriptor of T, which needs a public member
// called data. The text passed as before is already in the output, so a caller can see whether the
// conversion wrote anything.
template <class T>
std::string nameOf(int value, char const* before = "") {
    T item;
    item.data = static_cast<decltype(item.data)>(value);
    String out(before);
    EXPECT_EQ(T::getClassDescriptor()->get(Instance(&item, T::getClassDescriptor()), Instance(&out, text())),
              STATUS_SUCCESS);
    // Uses the string's own count, so no terminator is needed.
    return std::string(out.getBegin(), static_cast<size_t>(out.getCount()));
}

template <class T>
int valueOf(char const* name) {
    T item;
    // 77 is not an item of the enumerations tested here. A result of 0 or -1 therefore shows that
    // the conversion wrote a fallback and did not just skip the value.
    item.data = static_cast<decltype(item.data)>(77);
    String in(name);
    // An unknown name is expected to report success too, so only the value tells that the text did
    // not match.
    EXPECT_EQ(T::getClassDescriptor()->set(Instance(&item, T::getClassDescriptor()), Instance(&in, text())),
              STATUS_SUCCESS)
        << name;
    return static_cast<int>(item.data);
}

// Runs the fixed-buffer conversion. The size handed over is the test's choice and smaller than the
// real buffer, which lets small limits be tried without a separate array for each.
template <class T>
std::string rtText(int value, int size, int& length, Status& status) {
    T item;
    item.data = static_cast<decltype(item.data)>(value);
    char buffer[64];
    // Fills the buffer with non-zero bytes, so a terminator found afterwards was written by the
    // conversion.
    std::memset(buffer, 'x', sizeof buffer);
    status = T::getClassDescriptor()->getAsStringRT(Instance(&item, T::getClassDescriptor()), size, buffer, length);
    // The comparison is strict because the terminator counts towards the size: "BOLT" has length 4
    // and needs a size of at least 5.
    EXPECT_EQ(std::strlen(buffer) < static_cast<size_t>(size), true) << "terminated within the buffer";
    return std::string(buffer);
}

TEST(ExchangerEnumTest, NamesAndValuesConvertBothWays) {
    EXPECT_EQ(nameOf<ThreadModes>(1), "NON_BOLT");
    EXPECT_EQ(nameOf<ThreadModes>(7, "kept"), "kept");  // no item: the text is left alone
    EXPECT_EQ(valueOf<ThreadModes>("BOLT"), 2);
    // Matching is case-sensitive. "bolt" is treated like the unknown "FAST", and both give 0,
    // which is UNKNOWN.
    EXPECT_EQ(valueOf<ThreadModes>("bolt"), 0);
    EXPECT_EQ(valueOf<ThreadModes>("FAST"), 0);
    EXPECT_EQ(ThreadModes::getClassDescriptor()->getTypeSize(), 4u);

    struct Case {
        int value;
        char const* name;
    } const phases[] = {{3, "ReadyToReceive"}, {0, "StartIdx"},    {-1, "UnknownMethod"}, {8, "EndIdx"},
                        {12, "EndIdxLight"},   {11, "WaitUntilNextStepLight"}};
    // Several names can share one number, and only one of them comes back. For example 8 reads as
    // "EndIdx", although the name "BeginNextStepLight" also converts to 8.
    for (auto const& c : phases) EXPECT_EQ(nameOf<RTMethod>(c.value), c.name) << c.value;
    // The "(L)" spelling is not part of the enumeration's text, so it falls back to -1, the value
    // of UnknownMethod. retrieveRTMethodFromString takes the opposite view: it knows "(L)" and
    // rejects the "Light" names.
    EXPECT_EQ(valueOf<RTMethod>("BeginNextStep (L)"), -1);
    EXPECT_EQ(valueOf<RTMethod>("BeginNextStepLight"), 8);

    EXPECT_EQ(valueOf<SyncExchangerFileToTransferStep>("POSTRESET"), 1);
    // The fallback differs by enumeration: an unmatched name gives 0 here but -1 for RTMethod.
    EXPECT_EQ(valueOf<SyncExchangerFileToTransferStep>("postreset"), 0);
}

TEST(ExchangerEnumTest, TrailingCommaMakesNoEmptyItem) {
    // The cast is unchecked, so it is right only as long as the enumeration's descriptor derives
    // from BaseEnumDescriptor.
    auto const* d = static_cast<BaseEnumDescriptor const*>(ThreadModes::getClassDescriptor());
    // The declaration "UNKNOWN, NON_BOLT, BOLT," splits at its commas into three names and an
    // empty rest, which must not become a fourth item. The text at index 2 also shows that the
    // blank after a comma is not kept.
    ASSERT_EQ(d->getItems().getCount(), 3);
    EXPECT_TRUE(d->getItems()[2].text == "BOLT");
    auto const* phases = static_cast<BaseEnumDescriptor const*>(RTMethod::getClassDescriptor());
    EXPECT_EQ(phases->getItems().getCount(), 18);
    // The type is registered under its short name, and the lookup returns the same descriptor
    // object, not a second one.
    EXPECT_TRUE(Descriptors::get(String("RTMethod")) == phases);
}

TEST(ExchangerEnumTest, RealTimeTextIsAlwaysTerminated) {
    // Neither starting value is an expected answer, so the checks below prove that both outputs
    // were written.
    int length = -5;
    Status status = STATUS_FAILURE;
    EXPECT_EQ(rtText<ThreadModes>(2, 16, length, status), "BOLT");
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(length, 4);
    // A value without an item is not an error: the status is success, with an empty text of length
    // 0. A buffer that is too small gives the same empty text but a failure, so the status is what
    // tells the two apart.
    EXPECT_EQ(rtText<ThreadModes>(7, 16, length, status), "");
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(length, 0);
    // Too small for the name: empty and terminated, the caller prints the class name instead.
    EXPECT_EQ(rtText<ThreadModes>(1, 3, length, status), "");
    EXPECT_EQ(status, STATUS_FAILURE);
    EXPECT_EQ(length, 0);
    // A size of 1 leaves room for the terminator alone.
    EXPECT_EQ(rtText<ThreadModes>(1, 1, length, status), "");
}

TEST(ExchangerEnumTest, SetFromTheSameEnumerationIsRefusedGetCopies) {
    Descriptor const* d = ThreadModes::getClassDescriptor();
    ThreadModes a(ThreadModes::BOLT), b(ThreadModes::NON_BOLT);
    // In set the target comes first and the source second; in get the order is the other way
    // round. The refused set leaves b at NON_BOLT, and the get then copies BOLT from a into b.
    EXPECT_EQ(d->set(Instance(&b, d), Instance(&a, d)), STATUS_FAILURE);
    EXPECT_EQ(b.data, ThreadModes::NON_BOLT);
    EXPECT_EQ(d->get(Instance(&a, d), Instance(&b, d)), STATUS_SUCCESS);
    EXPECT_EQ(b.data, ThreadModes::BOLT);
    int number = 0;
    // The enumeration does not convert to a plain integer through its descriptor, even though its
    // value is stored as one.
    EXPECT_EQ(d->get(Instance(&a, d), Instance(&number, DescriptorHelper<int>::getDescriptor())), STATUS_FAILURE);
}

TEST(ThreadModeTest, DefaultsAndReflectedForms) {
    ThreadMode mode;
    EXPECT_EQ(mode.mMode.data, ThreadModes::UNKNOWN);
    EXPECT_EQ(mode.mCpu, 0u);
    EXPECT_EQ(ThreadMode(ThreadMode::BOLT).mCpu, 0u);
    Tavo::ExecutionMode exec;
    EXPECT_EQ(exec.host, Tavo::ExecutionMode::RUN_IN_PROCESS_THREAD);
    EXPECT_EQ(exec.timing, Tavo::ExecutionMode::SYNCHRONOUS_WITH_MAIN_PROCESS);
    EXPECT_TRUE(exec.threadMode == ThreadMode());

    Descriptor const* md = ThreadMode::getClassDescriptor();
    ASSERT_NE(md, nullptr);
    ASSERT_NE(md->getField(String("mMode")), nullptr);
    // The field's type is ThreadModes and not the enum nested in ThreadMode, so the mode is
    // converted by the names in the ThreadModes table.
    EXPECT_EQ(md->getField(String("mMode"))->getType(), ThreadModes::getClassDescriptor());
    ASSERT_NE(md->getField(String("mCpu")), nullptr);
    Descriptor const* ed = Tavo::ExecutionMode::getClassDescriptor();
    EXPECT_TRUE(ed->getClassName() == "Tavo::ExecutionMode" || ed->getClassName() == "ExecutionMode");
    // The members exist in C++ but are not registered as fields, so a lookup by name finds
    // nothing.
    EXPECT_EQ(ed->getField(String("host")), nullptr);
    auto* made = static_cast<Tavo::ExecutionMode*>(ed->createInstance());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(*made == Tavo::ExecutionMode());
    ed->deleteInstance(made);

    // A thread mode crosses as JSON text and comes back equal.
    ThreadMode bolt(ThreadMode::BOLT, 3), back;
    String json;
    ASSERT_EQ(md->get(Instance(&bolt, md), Instance(&json, text())), STATUS_SUCCESS);
    ASSERT_EQ(md->set(Instance(&back, md), Instance(&json, text())), STATUS_SUCCESS);
    EXPECT_TRUE(back == bolt) << std::string(json.getBegin(), json.getCount());
}

TEST(StepRecordsTest, DescriptorsCreateCopyAndDecode) {
    Descriptor const* td = StepTimings::getClassDescriptor();
    Descriptor const* od = OverrunStats::getClassDescriptor();
    // Instances made by a descriptor are owned by the caller and go back to the same descriptor at
    // the end of the test.
    auto* timings = static_cast<StepTimings*>(td->createInstance());
    auto* stats = static_cast<OverrunStats*>(od->createInstance());
    ASSERT_TRUE(timings && stats);
    EXPECT_EQ(timings->stepTime + timings->simulationTime, 0u);
    EXPECT_FALSE(stats->overrun || stats->correcting);

    String empty;
    timings->stepTime = 5;
    // An empty text is accepted and changes nothing, so the 5 written just before is still there.
    EXPECT_EQ(td->set(Instance(timings, td), Instance(&empty, text())), STATUS_SUCCESS);
    EXPECT_EQ(timings->stepTime, 5u);

    StepTimings source(1000000, 2000000);
    String json;
    ASSERT_EQ(td->get(Instance(&source, td), Instance(&json, text())), STATUS_SUCCESS);
    ASSERT_EQ(td->set(Instance(timings, td), Instance(&json, text())), STATUS_SUCCESS);
    EXPECT_EQ(timings->stepTime, 1000000u);
    EXPECT_EQ(timings->simulationTime, 2000000u);

    // Set to true and false so that the two flags cannot be swapped unnoticed on the way through
    // the text.
    OverrunStats late(true, false);
    String overrunJson;
    ASSERT_EQ(od->get(Instance(&late, od), Instance(&overrunJson, text())), STATUS_SUCCESS);
    ASSERT_EQ(od->set(Instance(stats, od), Instance(&overrunJson, text())), STATUS_SUCCESS);
    EXPECT_TRUE(stats->overrun);
    EXPECT_FALSE(stats->correcting);

    // Only the field the text names changes.
    String partial("[{\"version\":2},{\"StepTimings\":{\"simulationTime\":7}}]");
    ASSERT_EQ(td->set(Instance(timings, td), Instance(&partial, text())), STATUS_SUCCESS);
    EXPECT_EQ(timings->stepTime, 1000000u);
    EXPECT_EQ(timings->simulationTime, 7u);

    StepTimings copy;
    // Unlike the enumerations, a record accepts a set from another instance of its own class and
    // copies the whole value.
    EXPECT_EQ(td->set(Instance(&copy, td), Instance(&source, td)), STATUS_SUCCESS);
    EXPECT_EQ(copy.simulationTime, 2000000u);
    // A record of another class is refused in both directions, and the target keeps the step time
    // it had.
    EXPECT_EQ(td->set(Instance(&copy, td), Instance(&late, od)), STATUS_FAILURE);
    EXPECT_EQ(copy.stepTime, 1000000u);
    EXPECT_EQ(td->get(Instance(&copy, td), Instance(&late, od)), STATUS_FAILURE);

    String value;
    // Reading or writing one field as text is refused by these descriptors. A whole record is set
    // from JSON instead, which may name just one field, as the partial text above does.
    EXPECT_EQ(td->getValue(td->getField(String("stepTime")), &copy, value), STATUS_FAILURE);
    EXPECT_EQ(od->setValue(od->getField(String("overrun")), stats, String("true")), STATUS_FAILURE);
    td->deleteInstance(timings);
    od->deleteInstance(stats);
    // Deleting a null instance is allowed and does nothing.
    td->deleteInstance(nullptr);
}

TEST(SyncExchangerMonitoringTest, PhaseNamesAndLookUp) {
    EXPECT_TRUE(Tavo::SyncExchangerMonitoring::getDataPointPrefix() == "SyncExchangerMonitoring");
    struct Case {
        char const* name;
        int phase;
    } const cases[] = {{"BeginNextStep", 0},         {"TransferModelToExchanger", 5}, {"BeginNextStep (L)", 8},
                       {"WaitUntilNextStep (L)", 11}, {"BeginNextStepLight", -1},     {"Count", -1},
                       {"", -1},                      {"beginnextstep", -1}};
    // Phase names are matched exactly: the empty text, other letter case and the enumeration's own
    // "Light" names give -1. The display form "BeginNextStep (L)" gives 8, the number that the
    // enumeration spells "BeginNextStepLight".
    for (auto const& c : cases)
        EXPECT_EQ(static_cast<int>(Tavo::SyncExchangerMonitoring::retrieveRTMethodFromString(String(c.name))),
                  c.phase)
            << c.name;
}

}  // namespace

namespace {

TEST(ExchangerTypesTest, EveryTypeIsFoundByName) {
    // Registration comes first and stops the test if it fails, since the lookups by name below
    // depend on it.
    ASSERT_TRUE(Tavo::registerExchangerTypes());
    for (char const* name :
         {"ThreadModes", "ThreadMode", "Tavo::ExecutionMode", "RTMethod", "Tavo::SyncExchangerTranslator",
          "SyncExchangerFileToTransferStep", "SyncExchangerFileToTransfer", "Tavo::SyncExchangerConfig",
          "::Driver::DriverIdentifierBase", "::Driver::DriverIdentification", "Driver::ETHERNET_ADAPTER",
          "Driver::NOMINAL_FREQUENCY", "StepTimings", "OverrunStats", "Driver::EventType", "Driver::PropertyTree",
          "List<Link<Driver::PropertyTree>>", "Link<Driver::PropertyTree>"})
        EXPECT_NE(Descriptors::get(String(name)), nullptr) << name;
}

}  // namespace

namespace {

// A reflected method with a ThreadModes output, as the exchange manager's "getCurrentThreadMode".
class ModeHolder : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<ModeHolder>("Test::ModeHolder", &Object::getClassDescriptor, [](GenericDescriptor<ModeHolder>& d) {
            // The name given here is what callers pass to call; the member function is reached
            // only through this entry.
            d.addMethod("getCurrentThreadMode", MethodBuilder::create(&ModeHolder::getCurrentThreadMode));
        });
    }
    Status getCurrentThreadMode(ThreadModes* mode) {
        // The output is written only when there is somewhere to put it; a null pointer is answered
        // with a failure.
        if (mode == nullptr) return STATUS_FAILURE;
        *mode = ThreadModes::BOLT;
        return STATUS_SUCCESS;
    }
};

TEST(ThreadModeTest, AThreadModesOutputArgumentCarriesTheAnswer) {
    ModeHolder holder;
    // Starts as UNKNOWN, so reading BOLT afterwards shows that the method wrote into this very
    // object through the described argument.
    ThreadModes answer;
    ASSERT_EQ(holder.call("getCurrentThreadMode", &answer), STATUS_SUCCESS);
    EXPECT_EQ(answer.data, ThreadModes::BOLT);
    // The same call made through a reference to the object instead of the object itself. The
    // output argument has to be filled in the same way on this path.
    ObjectRef reference = *holder.getAsReference();
    ThreadModes remote;
    ASSERT_EQ(reference.call("getCurrentThreadMode", &remote), STATUS_SUCCESS);
    EXPECT_EQ(remote.data, ThreadModes::BOLT);
}

}  // namespace
