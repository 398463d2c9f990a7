// The exchanger translator (memento, restoring data point translators, calls by name, ownership
// of what it restored) and the creation priority of exchanger types.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dil/exchangers/SyncExchanger.h"
#include "dil/exchangers/SyncExchangerPriorities.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/TypedArgument.h"
#include "framework/reflection/tests/log_capture.h"

using Tavo::DataPointTranslator;
using Tavo::SyncExchanger;
using Tavo::SyncExchangerTranslator;
typedef SyncExchangerTranslator::MementoData MementoData;

namespace {

// The comma expression runs the registration during static initialisation, before any test body,
// and then yields true. The variable exists only to trigger that call.
bool const gFormats = (TavoRegisterObjectFormats(), true);

List<String> idOf(std::vector<char const*> parts) {
    List<String> id;
    for (char const* p : parts) id.pushBackItem(String(p));
    return id;
}

// Copies the entries into an ordered map so that tests can look up keys and compare mementos
// regardless of entry order. Begin and count are used, so no terminating zero is needed; a
// repeated key would keep its last value.
std::map<std::string, std::string> asMap(MementoData const& m) {
    std::map<std::string, std::string> out;
    for (auto const& p : m) out[std::string(p.index.getBegin(), p.index.getCount())] = std::string(p.value.getBegin(), p.value.getCount());
    return out;
}

MementoData memento(std::map<std::string, std::string> const& values) {
    MementoData m;
    for (auto const& [k, v] : values) m.insertItem(String(k.c_str()), String(v.c_str()));
    return m;
}

// Knows "both" as input and output, "in" as input only, "out" as output only.
class KnownPoints : public SyncExchanger {
public:
    explicit KnownPoints(List<String> const& anId) : SyncExchanger(anId) {}
    Tavo::DataPoint::QueryResult getDataPoint(String const& pointId, Tavo::InOrOut::Type direction) override {
        // Names must match in full, so "out[2:4]" is unknown here. A restore with a range succeeds
        // only if the translator strips it and asks for the base id "out".
        bool known = pointId == "both" || (pointId == "in" && direction == Tavo::InOrOut::INPUT) ||
                     (pointId == "out" && direction == Tavo::InOrOut::OUTPUT);
        if (!known) return Tavo::DataPoint::QueryResult();
        return Tavo::DataPoint::QueryResult(Instance(&value, DescriptorHelper<double>::getDescriptor()), 1);
    }
    double value = 0;
};

// Links translator and exchanger in both directions under a private root. The destructor body
// deletes the translator before the members are destroyed, so root and exchanger are still alive
// at that moment.
struct Fixture {
    Fixture() : root(String("translator_root")), exchanger(idOf({"A", "B", "C"})) {
        translator = new SyncExchangerTranslator();
        translator->addToRoot(&root, Name(String("A;B;C/translator")));
        translator->exchanger = &exchanger;
        exchanger.translator = translator;
    }
    ~Fixture() { safeDelete(translator); }
    Objects root;
    KnownPoints exchanger;
    SyncExchangerTranslator* translator;
};

TEST(SyncExchangerTranslatorTest, MementoDescribesTheExchanger) {
    Fixture f;
    MementoData m;
    ASSERT_EQ(f.translator->getMemento(m), STATUS_SUCCESS);
    auto values = asMap(m);
    EXPECT_EQ(values.size(), 6u);
    EXPECT_EQ(values["id"], "A;B;C");
    EXPECT_EQ(values["type"], "driver");
    EXPECT_EQ(values["driverType"], "A");
    EXPECT_EQ(values["driverName"], "B");
    EXPECT_EQ(values["uiName"], "C");
    EXPECT_EQ(values["path"], std::string(f.translator->getName().getObjectPath().getBegin(),
                                          f.translator->getName().getObjectPath().getCount()));

    // An entry already in the memento is kept: "type" stays "x" and the other five keys are added,
    // which makes six.
    MementoData kept = memento({{"type", "x"}});
    f.translator->getMemento(kept);
    EXPECT_EQ(asMap(kept)["type"], "x");
    EXPECT_EQ(kept.getCount(), 6);

    // Through the reflected field, and failing for a four-part id or no exchanger.
    MementoData byField;
    // The instance wraps the address of byField, so the reflected read fills that variable
    // directly.
    Instance target(&byField, DescriptorHelper<MementoData>::getDescriptor());
    ASSERT_EQ(f.translator->getFieldInstance(String("memento"), target), STATUS_SUCCESS);
    EXPECT_EQ(asMap(byField), values);
    KnownPoints fourParts(idOf({"A", "B", "C", "D"}));
    // The exchanger is swapped under a live translator. fourParts is destroyed before the fixture,
    // and the pointer is set to null further down, so it does not dangle when the fixture goes.
    f.translator->exchanger = &fourParts;
    MementoData untouched = memento({{"k", "v"}});
    LogCapture log;
    EXPECT_EQ(f.translator->getMemento(untouched), STATUS_FAILURE);
    EXPECT_EQ(log.count("exchanger->getId().getCount() == 3"), 1);
    EXPECT_EQ(log.count("its exchanger's identifier has 4 parts, not 3"), 1) << "the report says why, in words";
    Instance untouchedTarget(&untouched, DescriptorHelper<MementoData>::getDescriptor());
    EXPECT_NE(f.translator->getFieldInstance(String("memento"), untouchedTarget), STATUS_SUCCESS);
    // A failed read leaves the target as it was: the single "k" entry survives, with no partial
    // set of keys added.
    EXPECT_EQ(untouched.getCount(), 1);
    f.translator->exchanger = nullptr;
    EXPECT_EQ(f.translator->getMemento(untouched), STATUS_FAILURE);
    EXPECT_EQ(untouched.getCount(), 1);
    EXPECT_EQ(log.count("cannot be made: it translates no exchanger"), 1);
}

TEST(SyncExchangerTranslatorTest, RestoreFindsOrCreatesOnePointTranslatorPerBaseId) {
    // The id is used first and the path only when no id key exists; an id that is present but
    // empty fails even beside a valid path. A nonempty direction is taken as given, which is why
    // "given" succeeds though the exchanger does not know it; otherwise the exchanger is asked.
    // Direction "in" gives type "parameter", the others "acquisition source", and uiName falls
    // back to the base id.
    struct Case {
        std::map<std::string, std::string> memento;
        Status status;
        char const* key;  // the child's key, when one is answered
        char const* direction;
        char const* type;
        char const* uiName;
    } const cases[] = {
        {{{"id", "both"}, {"path", "in"}}, STATUS_SUCCESS, "both", "in_out", "acquisition source", "both"},
        {{{"path", "in"}, {"uiName", "Input"}}, STATUS_SUCCESS, "in", "in", "parameter", "Input"},
        {{{"id", "out[2:4]"}, {"label", "L"}}, STATUS_SUCCESS, "out", "out", "acquisition source", "out"},
        {{{"uiName", "nothing"}}, STATUS_FAILURE, nullptr, nullptr, nullptr, nullptr},
        {{{"id", ""}, {"path", "in"}}, STATUS_FAILURE, nullptr, nullptr, nullptr, nullptr},
        {{{"id", "both2"}, {"direction", ""}}, STATUS_FAILURE, nullptr, nullptr, nullptr, nullptr},
        {{{"id", "unknown"}}, STATUS_FAILURE, nullptr, nullptr, nullptr, nullptr},
        {{{"id", "given"}, {"direction", "in"}}, STATUS_SUCCESS, "given", "in", "parameter", "given"},
    };
    // One fixture serves all cases, so the restored children pile up and can be counted after the
    // loop.
    Fixture f;
    for (auto const& c : cases) {
        MementoData m = memento(c.memento);
        // The answer starts out pointing at the root, so a failing restore passes only if it
        // actively clears the reference.
        ObjectPtr answer(static_cast<Object const*>(&f.root));
        EXPECT_EQ(f.translator->restoreObject(m, &answer), c.status) << (c.key ? c.key : "-");
        if (c.key == nullptr) {
            EXPECT_FALSE(answer);
            continue;
        }
        auto const* point = dynamic_cast<DataPointTranslator const*>(answer.getLocalReference());
        ASSERT_NE(point, nullptr) << c.key;
        EXPECT_TRUE(point->id == c.key);
        EXPECT_TRUE(point->direction == c.direction) << c.key;
        EXPECT_TRUE(point->type == c.type) << c.key;
        EXPECT_TRUE(point->uiName == c.uiName) << c.key;
        // A restored point hangs below the translator in the object tree and also names it as its
        // handler.
        EXPECT_EQ(point->getParent(), f.translator);
        EXPECT_TRUE(point->handler.getLocalReference() == f.translator);
    }
    // Four of the eight cases succeed, each with a different base id (both, in, out, given); the
    // failed ones leave no child behind.
    EXPECT_EQ(f.translator->getChildCount(), 4);

    // Same base id, other range and other keys: the same object, nothing new.
    ObjectPtr first, again;
    // Both ids reduce to "out", which already exists from the cases above. The direction "in" in
    // the second memento is ignored, because an existing point is returned without being changed.
    MementoData a = memento({{"id", "out[2:4]"}}), b = memento({{"id", "out[7]"}, {"direction", "in"}});
    ASSERT_EQ(f.translator->restoreObject(a, &first), STATUS_SUCCESS);
    ASSERT_EQ(f.translator->restoreObject(b, &again), STATUS_SUCCESS);
    EXPECT_EQ(first.getLocalReference(), again.getLocalReference());
    EXPECT_TRUE(static_cast<DataPointTranslator const*>(again.getLocalReference())->direction == "out");
    EXPECT_EQ(f.translator->getChildCount(), 4);
    // A null answer is refused even though the point already exists.
    EXPECT_EQ(f.translator->restoreObject(a, nullptr), STATUS_FAILURE);

    // A point translator's own memento restores to itself.
    DataPointTranslator::MementoData own;
    // Closes the round trip: what getMemento writes must lead restoreObject back to the same
    // object, not to a second one.
    static_cast<DataPointTranslator const*>(first.getLocalReference())->getMemento(own);
    ObjectPtr fromOwn;
    ASSERT_EQ(f.translator->restoreObject(own, &fromOwn), STATUS_SUCCESS);
    EXPECT_EQ(fromOwn.getLocalReference(), first.getLocalReference());
}

TEST(SyncExchangerTranslatorTest, RestoreAllAppendsOneNamePerMemento) {
    Fixture f;
    List<MementoData> mementos;
    mementos.pushBackItem(memento({{"id", "in"}}));
    mementos.pushBackItem(memento({{"uiName", "no id"}}));
    mementos.pushBackItem(memento({{"id", "out"}}));
    List<Name> names;
    names.pushBackItem(Name(String("earlier")));
    // The call succeeds although the middle memento cannot be restored. It adds an empty name
    // instead, so positions stay aligned: after the "earlier" entry, mementos[i] belongs to
    // names[i + 1].
    ASSERT_EQ(f.translator->call("restoreAllObjects", mementos, &names), STATUS_SUCCESS);
    ASSERT_EQ(names.getCount(), 4);
    EXPECT_FALSE(names[1].isEmpty());
    EXPECT_TRUE(names[2].isEmpty());
    EXPECT_FALSE(names[3].isEmpty());
    // The returned names resolve from the root, so a caller can find the restored point without
    // holding a reference to it.
    EXPECT_NE(f.root.getObject(names[3]), nullptr);
    EXPECT_EQ(f.translator->restoreAllObjects(mementos, nullptr), STATUS_FAILURE);
}

TEST(SyncExchangerTranslatorTest, CallsByNameNeedATranslatorTarget) {
    Fixture f;
    MementoData m = memento({{"id", "in"}});
    ObjectPtr answer;
    EXPECT_EQ(f.translator->call("restoreObject", m, &answer), STATUS_SUCCESS);
    EXPECT_TRUE(answer);
    // A plain container has no restoreObject to run, so the call by name reports failure and
    // leaves the answer empty.
    Objects notATranslator(String("plain_root"));
    ObjectPtr none;
    EXPECT_EQ(notATranslator.call("restoreObject", m, &none), STATUS_FAILURE);
    EXPECT_FALSE(none);
}

TEST(SyncExchangerTranslatorTest, DestroyingTheTranslatorDeletesWhatItRestored) {
    Objects root(String("owner_root"));
    KnownPoints exchanger(idOf({"A", "B", "C"}));
    // Built by hand rather than through Fixture, because the test deletes the translator midway
    // and then inspects the root.
    auto* translator = new SyncExchangerTranslator();
    translator->addToRoot(&root, Name(String("t")));
    translator->exchanger = &exchanger;
    List<Name> names;
    List<MementoData> mementos;
    mementos.pushBackItem(memento({{"id", "in"}}));
    mementos.pushBackItem(memento({{"id", "both"}}));
    translator->restoreAllObjects(mementos, &names);
    ASSERT_NE(root.getObject(names[0]), nullptr);
    ASSERT_NE(root.getObject(names[1]), nullptr);
    // A copy shares the children; they are deleted once, by whichever translator goes first.
    auto* copy = new SyncExchangerTranslator(*translator);
    EXPECT_EQ(copy->getChildCount(), 2);
    // Deleting the first translator removes the shared points from the root although the copy
    // still lists them. The copy's references then test false, so its own deletion finds nothing
    // left to delete a second time.
    safeDelete(translator);
    EXPECT_EQ(root.getObject(names[0]), nullptr);
    EXPECT_EQ(root.getObject(names[1]), nullptr);
    for (auto const& entry : copy->children) EXPECT_FALSE(entry.value);
    safeDelete(copy);
}

// Matching is exact and case-sensitive: "Spectracom" gives 100 but "spectracom" gives 50, the
// value shared by unknown and empty types.
TEST(SyncExchangerPrioritiesTest, TableAndCreationOrder) {
    struct Case {
        char const* type;
        U32 priority;
    } const cases[] = {{"Spectracom", 100}, {"Synchronization", 100}, {"TavoBoards_GUI", 90}, {"DNP3Slave", 80},
                       {"C37118Master", 70}, {"subsystem", 50},       {"", 50},              {"spectracom", 50},
                       {"default", 50}};
    for (auto const& c : cases)
        EXPECT_EQ(Tavo::SyncExchangerPriorities::getSyncExchangerPriority(String(c.type)), c.priority) << c.type;

    // The first part of id is the exchanger type that decides the priority; the label only makes
    // the resulting order readable.
    struct Record {
        List<String> id;
        String label;
    };
    List<Record> file, ordered;
    auto add = [&](std::vector<char const*> id, char const* label) { file.pushBackItem(Record{idOf(id), String(label)}); };
    add({"subsystem", "a"}, "A");
    add({"Synchronization", "b"}, "B");
    // A record with an empty id has no type to rank and is left out of the ordered list.
    add({}, "empty");
    add({"subsystem", "c"}, "C");
    add({"DNP3Master", "d"}, "D");
    Tavo::orderByPriority(file, ordered);
    std::string order;
    for (auto const& r : ordered) order += std::string(r.label.getBegin(), r.label.getCount());
    // B leads with priority 100. A and C share priority 50 and come out in reverse file order, C
    // before A, so the sort must not be replaced by one that keeps equal entries in their original
    // order.
    EXPECT_EQ(order, "BDCA");
}

}  // namespace
