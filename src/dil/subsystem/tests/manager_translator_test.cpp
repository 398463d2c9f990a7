// The exchange manager's translator: its memento, data points restored from mementos, master and
// slave points connected through the manager, and exchangers found, created and started.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>

#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "dil/subsystem/SyncExchangerManagerTranslator.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/tests/log_capture.h"
#include "subsystem_fixture.h"
#include "system/Memory.h"

using namespace Tavo;
// Drives a manager's translator from the host's side, where things are named by text: mementos,
// object names and exchanger ids. Host sets up a few data points and attaches the translator.
// restoreObject turns a memento into a master point, slave() makes a point under the loopback
// exchanger, and connect joins the two; the connections that reach the manager show up in
// a->handed. The batch calls are checked for one result per input, and refusals for the text they
// log. The tests share the process environment, so the one that changes it also clears it.
typedef SyncExchangerManagerTranslator::MementoData Memento;

namespace {

// A key left out and a key with an empty value are different inputs. Without a direction, "both"
// is restored as in_out, while "B" with the direction "" is refused.
Memento memento(std::initializer_list<std::pair<char const*, char const*>> items) {
    Memento m;
    for (auto const& item : items) m.insertItem(String(item.first), String(item.second));
    return m;
}

struct Host : SubsystemTest::TwoManagers {
    Host() : TwoManagers(ThreadModes::NON_BOLT, ThreadModes::NON_BOLT) {
        a->points["both"];
        // With input switched off, a memento that asks for this point with the direction "in" must
        // fail.
        a->points["outOnly"].input = false;
        a->points["arr"].count = 4;
        a->points["A"];
        a->points["B"];
        translator.reset(attachManagerTranslator(*a->manager));
    }
    // The translator goes first, then the slave points, and the managers of the base class last.
    // The slaves were created under the root and not under the translator, so each is taken out of
    // the root before it is deleted.
    ~Host() {
        // release() gives up ownership first; otherwise the unique_ptr would delete the translator
        // a second time.
        SyncExchangerManagerTranslator* t = translator.release();
        safeDelete(t);
        for (DataPointTranslator* s : slaves) {
            s->unregisterFromRoot();
            delete s;
        }
    }
    // A slave point of the loopback exchanger "self;loop;lp", under parent (the root by default).
    ObjectPtr slave(char const* id, char const* name) {
        ObjectPtr exchanger;
        List<String> xid;
        xid.pushBackItem(String("self"));
        xid.pushBackItem(String("loop"));
        xid.pushBackItem(String("lp"));
        // Creating an id that exists returns the same exchanger, so several slaves can be made in
        // one test and share the loop.
        EXPECT_EQ(translator->createSyncExchanger(xid, &exchanger), STATUS_SUCCESS);
        SyncExchanger* loop = a->manager->getSyncExchanger(xid);
        if (loop != nullptr && !loop->translator) return ObjectPtr();
        // The loopback exchanger looks its data points up through the manager, so it needs
        // initialize before a connection can find "B".
        if (loop != nullptr) loop->initialize(a->manager, nullptr);
        DataPointTranslator* s = DataPointTranslator::createChild(*root, Name(String(name)), String(id), exchanger,
                                                                  String("in"), String("parameter"), String(),
                                                                  String(), String());
        // The list keeps the raw pointer for the destructor, which deletes the point; the returned
        // ObjectPtr must not be used after the Host is gone.
        slaves.push_back(s);
        return ObjectPtr(static_cast<Object const*>(s));
    }
    // A base name that was already restored gives back the first object unchanged, label included.
    // To get another label, use a point not yet restored, as the connect test does with "both".
    ObjectPtr master(char const* path, char const* label = "") {
        Memento m = memento({{"path", path}, {"direction", "out"}, {"label", label}});
        ObjectPtr out;
        EXPECT_EQ(translator->restoreObject(m, &out), STATUS_SUCCESS);
        return out;
    }
    std::unique_ptr<SyncExchangerManagerTranslator> translator;
    std::vector<DataPointTranslator*> slaves;
};

}  // namespace

TEST(ManagerTranslator, TheMementoFollowsTheEnvironment) {
    Host h;
    ASSERT_NE(h.translator, nullptr);
    EXPECT_EQ(h.translator->getName().getFullName(), h.a->manager->getName().getFullName() + String("/translator"));
    struct Case {
        char const* file;       // null: unset
        char const* subsystem;  // null: unset
        // type and path are always there, which makes 2, and a variable that is set adds one. A
        // subsystem of three blanks still adds its key, with an empty value, because trailing
        // blanks are cut there; the file name keeps its own.
        int keys;
        char const* expectedFile;
        char const* expectedSubsystem;
    } const cases[] = {
        {nullptr, nullptr, 2, nullptr, nullptr},
        {"model.mdl  ", nullptr, 3, "model.mdl  ", nullptr},
        {nullptr, "sub one  ", 3, nullptr, "sub one"},
        {nullptr, "   ", 3, nullptr, ""},
    };
    // One translator answers all rows, so the variables must be read at each get and not once when
    // it is attached.
    for (Case const& c : cases) {
        if (c.file) {
            setenv("OriginalModelFile", c.file, 1);
        } else {
            // Unset rather than left alone: the third row would otherwise inherit the file of the
            // second and count 4 keys.
            unsetenv("OriginalModelFile");
        }
        if (c.subsystem) {
            setenv("OriginalSubsysName", c.subsystem, 1);
        } else {
            unsetenv("OriginalSubsysName");
        }
        Memento m;
        ASSERT_EQ(ObjectRef(ObjectPtr(static_cast<Object const*>(h.translator.get()))).get(String("memento"), m),
                  STATUS_SUCCESS);
        EXPECT_EQ(m.getCount(), c.keys);
        EXPECT_EQ(*m.findValue(String("type")), String("model"));
        EXPECT_EQ(*m.findValue(String("path")), h.translator->getName().getObjectPath());
        if (c.expectedFile) {
            EXPECT_EQ(*m.findValue(String("file")), String(c.expectedFile));
        }
        if (c.expectedSubsystem) {
            EXPECT_EQ(*m.findValue(String("subsystem")), String(c.expectedSubsystem));
        }
    }
    // The environment belongs to the whole process, so a variable left behind would add keys to
    // mementos read by later tests.
    unsetenv("OriginalModelFile");
    unsetenv("OriginalSubsysName");
    EXPECT_EQ(h.translator->disconnectNode(Name(String("anything"))), STATUS_SUCCESS);
}

TEST(ManagerTranslator, MementosRestoreOneObjectPerBaseName) {
    Host h;
    // The rows share one Host and their order matters: "arr[2]" gets the object that "arr[0:3]"
    // made, and so reports in_out although it asks for "in".
    struct Case {
        Memento given;
        Status status;
        char const* name;  // the object's key
        char const* direction;
        char const* type;
    } const cases[] = {
        {memento({{"path", "both"}}), STATUS_SUCCESS, "both", "in_out", "acquisition source"},
        {memento({{"path", "A"}, {"direction", "in"}, {"uiName", "Alpha"}}), STATUS_SUCCESS, "A", "in", "parameter"},
        {memento({{"path", "B"}, {"direction", ""}}), STATUS_FAILURE, "", "", ""},
        {memento({{"path", "outOnly"}, {"direction", "in"}}), STATUS_FAILURE, "", "", ""},
        {memento({{"path", "missing"}}), STATUS_FAILURE, "", "", ""},
        {memento({{"direction", "in"}}), STATUS_FAILURE, "", "", ""},
        {memento({{"path", "arr[0:3]"}}), STATUS_SUCCESS, "arr", "in_out", "acquisition source"},
        // The same base name: the first object, unchanged.
        {memento({{"path", "arr[2]"}, {"direction", "in"}}), STATUS_SUCCESS, "arr", "in_out", "acquisition source"},
    };
    for (Case const& c : cases) {
        Memento given = c.given;
        SCOPED_TRACE(given.findValue(String("path")) ? given.findValue(String("path"))->get() : "(no path)");
        ObjectPtr out;
        EXPECT_EQ(h.translator->restoreObject(given, &out), c.status);
        if (c.status != STATUS_SUCCESS) {
            // A failed restore must leave the pointer empty, so that a caller cannot mistake it
            // for an object.
            EXPECT_FALSE(static_cast<bool>(out));
            continue;
        }
        ASSERT_TRUE(static_cast<bool>(out));
        Memento m;
        ASSERT_EQ(ObjectRef(out).get(String("memento"), m), STATUS_SUCCESS);
        EXPECT_EQ(*m.findValue(String("id")), String(c.name));
        EXPECT_EQ(*m.findValue(String("direction")), String(c.direction));
        EXPECT_EQ(*m.findValue(String("type")), String(c.type));
    }
    // Four rows succeed but make three children, both, A and arr, because the two arr rows share
    // one.
    EXPECT_EQ(h.translator->getChildCount(), 3);

    List<Memento> batch;
    batch.pushBackItem(memento({{"path", "both"}}));
    batch.pushBackItem(memento({{"direction", "in"}}));
    batch.pushBackItem(memento({{"path", "B"}}));
    List<Name> names;
    // One bad memento does not fail the batch. The second has no path and gets the empty name in
    // its place, so names[i] still belongs to batch[i].
    EXPECT_EQ(h.translator->restoreAllObjects(batch, &names), STATUS_SUCCESS);
    ASSERT_EQ(names.getCount(), 3);
    EXPECT_EQ(names[1], Name::getEmptyName());
    EXPECT_NE(names[2], Name::getEmptyName());
    EXPECT_EQ(h.translator->restoreAllObjects(batch, nullptr), STATUS_FAILURE);

    List<Name> asked;
    asked.pushBackItem(names[0]);
    asked.pushBackItem(Name(String("127.0.0.1:1/nothing/here")));
    List<Memento> mementos;
    EXPECT_EQ(h.translator->getAllMementos(asked, &mementos), STATUS_SUCCESS);
    ASSERT_EQ(mementos.getCount(), 2);
    EXPECT_EQ(*mementos[0].findValue(String("path")), String("both"));
    // An unknown name gives an empty memento and is not dropped, which keeps the answers in line
    // with the names asked for.
    EXPECT_EQ(mementos[1].getCount(), 0);
    // Restoring a memento that was read gives the same object back.
    ObjectPtr again;
    EXPECT_EQ(h.translator->restoreObject(mementos[0], &again), STATUS_SUCCESS);
    EXPECT_EQ(again.getName(), names[0]);
}

TEST(ManagerTranslator, MasterAndSlavePointsConnectThroughTheManager) {
    Host h;
    ObjectPtr master = h.master("A", "L");
    ObjectPtr slave = h.slave("B", "slaveB");
    ASSERT_TRUE(static_cast<bool>(master));
    ASSERT_TRUE(static_cast<bool>(slave));
    Memento none;
    EXPECT_EQ(h.translator->connect(master, slave, none), STATUS_SUCCESS);
    EXPECT_FALSE(h.a->handed.empty());

    // A proxy slave is left alone; a missing pointer fails.
    ObjectPtr proxy = h.slave("B", "proxy/p1");
    // This slave has the same id as the first and differs in its name, "proxy/p1". Success alone
    // would not show that it was left alone, so the handed connections are counted before and
    // after.
    size_t before = h.a->handed.size();
    EXPECT_EQ(h.translator->connect(master, proxy, none), STATUS_SUCCESS);
    EXPECT_EQ(h.a->handed.size(), before);
    EXPECT_EQ(h.translator->disconnect(master, proxy, none), STATUS_SUCCESS);
    EXPECT_EQ(h.translator->connect(master, ObjectPtr(), none), STATUS_FAILURE);
    EXPECT_EQ(h.translator->disconnect(ObjectPtr(), slave, none), STATUS_FAILURE);

    // Host text never reshapes an identifier or the context.
    struct Case {
        // An index may be "[0]" or "[0:end]" and nothing more: text after the bracket, as in
        // "[1];x", is refused. An alias may not hold the marks that build the context, since
        // "a,b:c}" would add a field and close the braces early.
        Memento properties;
        Status status;
    } const cases[] = {
        {memento({{"masterIdx", "[0]"}}), STATUS_SUCCESS},
        {memento({{"masterIdx", "[0:end]"}}), STATUS_SUCCESS},
        {memento({{"masterIdx", "/../x"}}), STATUS_FAILURE},
        {memento({{"slaveIdx", "[1];x"}}), STATUS_FAILURE},
        {memento({{"masterAlias", "a,b:c}"}}), STATUS_FAILURE},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(h.translator->connect(master, slave, c.properties), c.status);
    }
    // The label comes from the master's memento and not from the properties, yet it ends up in the
    // same context text, so connect has to check it too.
    ObjectPtr badLabel = h.master("both", "x},y");
    EXPECT_EQ(h.translator->connect(badLabel, slave, none), STATUS_FAILURE);

    // The fields come from two places: id, direction and label from the point's memento, alias
    // from the connection's properties.
    Memento m = memento({{"id", "M"}, {"direction", "out"}, {"label", "L"}});
    String text;
    EXPECT_EQ(h.translator->constructContextString(m, memento({{"masterAlias", "Al"}}), text), STATUS_SUCCESS);
    EXPECT_EQ(text, String("{id:M,direction:out,label:L,alias:Al}"));
    // d starts as OUTPUT and the first call must turn it to INPUT, the second back to OUTPUT, so
    // neither check can pass on a value that was merely left alone.
    InOrOut::Type d = InOrOut::OUTPUT;
    SyncExchangerManagerTranslator::findConnectionDirection(String("in"), String("out"), d);
    EXPECT_EQ(d, InOrOut::INPUT);
    SyncExchangerManagerTranslator::findConnectionDirection(String("in_out"), String(), d);
    EXPECT_EQ(d, InOrOut::OUTPUT);

    List<Name> masters, slaves;
    List<Memento> props;
    masters.pushBackItem(master.getName());
    masters.pushBackItem(master.getName());
    masters.pushBackItem(master.getName());
    slaves.pushBackItem(slave.getName());
    slaves.pushBackItem(Name(String("127.0.0.1:1/none")));
    props.pushBackItem(none);
    props.pushBackItem(none);
    props.pushBackItem(none);
    List<bool> result;
    // Three masters against two slaves: the call is refused as a whole and result stays empty,
    // with no pair connected.
    EXPECT_EQ(h.translator->connectAll(masters, slaves, props, &result), STATUS_FAILURE);
    EXPECT_EQ(result.getCount(), 0);
    slaves.pushBackItem(slave.getName());
    // Success here means that the lists matched and every pair was tried. Whether a pair was
    // connected stands in result, where the unknown second slave gives false and does not stop the
    // third.
    EXPECT_EQ(h.translator->connectAll(masters, slaves, props, &result), STATUS_SUCCESS);
    ASSERT_EQ(result.getCount(), 3);
    EXPECT_TRUE(result[0]);
    EXPECT_FALSE(result[1]);
    EXPECT_TRUE(result[2]);
}

// A refused call names the check that refused it, then what was not done.
TEST(ManagerTranslator, RefusalsNameTheirCheckAndWhatWasNotDone) {
    Host h;
    ObjectPtr master = h.master("A", "L");
    ASSERT_TRUE(static_cast<bool>(master));
    List<Name> one, none;
    one.pushBackItem(master.getName());
    List<Memento> oneSet, noSet, batch;
    // One set without entries still counts as one set, so this list matches the single master,
    // while noSet does not.
    oneSet.pushBackItem(Memento());
    List<bool> result;
    struct Case {
        char const* what;
        std::function<Status()> call;
        char const* told;
    } const cases[] = {
        {"no list for the names", [&] { return h.translator->restoreAllObjects(batch, nullptr); },
         "Status SyncExchangerManagerTranslator::restoreAllObjects: check failed: objects - No object was restored: "
         "nowhere to return their names"},
        {"no list for the mementos", [&] { return h.translator->getAllMementos(one, nullptr); },
         "Status SyncExchangerManagerTranslator::getAllMementos: check failed: mementos - No memento was read: "
         "nowhere to return them"},
        {"no list for the results", [&] { return h.translator->connectAll(one, one, oneSet, nullptr); },
         "Status SyncExchangerManagerTranslator::connectAll: check failed: result - Nothing was connected: nowhere "
         "to return the results"},
        {"fewer slaves than masters", [&] { return h.translator->connectAll(one, none, oneSet, &result); },
         "check failed: slaveNames.getCount() == Count - Nothing was connected: 1 masters but 0 slaves"},
        {"fewer property sets than masters", [&] { return h.translator->disconnectAll(one, one, noSet, &result); },
         "Status SyncExchangerManagerTranslator::disconnectAll: check failed: properties.getCount() == Count - "
         "Nothing was connected: 1 masters but 0 property sets"},
    };
    for (Case const& c : cases) {
        // A new capture for each row, so the count of one covers this call alone.
        LogCapture log;
        EXPECT_EQ(c.call(), STATUS_FAILURE) << c.what;
        EXPECT_EQ(log.count(c.told), 1) << c.what;
    }
    EXPECT_EQ(result.getCount(), 0);
}

// The master point's context text reaches the model side of the connections the manager makes.
TEST(ManagerTranslator, TheMasterPointsContextTravelsWithTheRegistration) {
    Host h;
    ObjectPtr master = h.master("A", "L");
    ObjectPtr slave = h.slave("B", "slaveB");
    ASSERT_TRUE(static_cast<bool>(master));
    ASSERT_TRUE(static_cast<bool>(slave));
    // Taken after both points exist, so the rise by exactly one belongs to connect and not to
    // their creation.
    U64 before = Memory::getTrackedCount("MasterPoint Data");
    ASSERT_EQ(h.translator->connect(master, slave, memento({{"masterAlias", "Al"}})), STATUS_SUCCESS);
    EXPECT_EQ(Memory::getTrackedCount("MasterPoint Data"), before + 1);
    ASSERT_FALSE(h.a->handed.empty());
    Connection* made = h.a->handed.back().first;
    // std::string copies the text, so it stays valid after the rebuilt point is gone.
    std::string from = made->rebuildDataPointFrom().pointInfo.mContextInfo.get();
    std::string to = made->rebuildDataPointTo().pointInfo.mContextInfo.get();
    // The model side may be either end of the connection, depending on which half was handed over,
    // so the end that carries a context is used.
    std::string context = from.empty() ? to : from;
    EXPECT_NE(context.find("label:L"), std::string::npos) << from << " | " << to;
    EXPECT_NE(context.find("alias:Al"), std::string::npos) << from << " | " << to;
}

// The descriptor takes a translator to and from text, and assigns one from another.
TEST(ManagerTranslator, TextAndAssignmentGoThroughTheDescriptor) {
    Descriptor const* d = SyncExchangerManagerTranslator::getClassDescriptor();
    Descriptor const* textType = DescriptorHelper<String>::getDescriptor();
    // Declared first, so it is destroyed last: the translator whose children it links to goes first.
    SyncExchangerManagerTranslator assigned;
    Host h;
    ASSERT_TRUE(static_cast<bool>(h.master("A", "L")));
    SyncExchangerManagerTranslator& t = *h.translator;
    // Values set by hand, to be recognized after the trip through text and after the assignment.
    t.state = String("ready");
    t.dirty = true;

    String text;
    ASSERT_EQ(d->get(Instance(&t, d), Instance(&text, textType)), STATUS_SUCCESS);
    std::string json = text.get();
    EXPECT_NE(json.find("ready"), std::string::npos) << json;
    SyncExchangerManagerTranslator decoded;
    ASSERT_EQ(d->set(Instance(&decoded, d), Instance(&text, textType)), STATUS_SUCCESS) << json;
    EXPECT_EQ(decoded.state, String("ready"));
    EXPECT_TRUE(decoded.dirty);
    // Text carries the state and the dirty mark but not the manager, so a decoded translator
    // belongs to none until it is given one. Assigning from another translator, below, does take
    // over its manager.
    EXPECT_EQ(decoded.manager, nullptr);

    ASSERT_EQ(d->set(Instance(&assigned, d), Instance(&t, d)), STATUS_SUCCESS);
    EXPECT_EQ(assigned.manager, t.manager);
    EXPECT_EQ(assigned.state, String("ready"));
    EXPECT_TRUE(assigned.dirty);
    // The one child is the master point "A" restored above.
    EXPECT_EQ(assigned.getChildCount(), 1);
    EXPECT_TRUE(assigned.syncExchangersTranslators.isEmpty());
    // Anything but text or a translator is refused.
    int other = 0;
    EXPECT_EQ(d->set(Instance(&assigned, d), Instance(&other, DescriptorHelper<int>::getDescriptor())), STATUS_FAILURE);
}

TEST(ManagerTranslator, ExchangersAreFoundCreatedAndStartedOnce) {
    Host h;
    List<String> id;
    id.pushBackItem(String("self"));
    id.pushBackItem(String("loop"));
    id.pushBackItem(String("lp"));
    ObjectPtr found;
    // Success does not mean found: for an unknown id the call succeeds with an empty pointer and
    // creates nothing, so callers must test the pointer.
    EXPECT_EQ(h.translator->getSyncExchanger(id, &found), STATUS_SUCCESS);
    EXPECT_FALSE(static_cast<bool>(found));
    EXPECT_EQ(h.a->manager->getSyncExchangers().getCount(), 0);

    ObjectPtr first, second;
    ASSERT_EQ(h.translator->createSyncExchanger(id, &first), STATUS_SUCCESS);
    ASSERT_EQ(h.translator->createSyncExchanger(id, &second), STATUS_SUCCESS);
    EXPECT_EQ(first.getLocalReference(), second.getLocalReference());
    List<String> bad(id);
    // The first part of an id selects the kind of exchanger, as "self" does for the loopback. A
    // path in its place must be refused.
    bad[0] = String("../../lib/evil");
    EXPECT_EQ(h.translator->createSyncExchanger(bad, &found), STATUS_FAILURE);

    // A configuration of the wrong class must be refused before the exchanger starts, which the
    // started flag below confirms.
    SerializableInstance notAConfig(new DataPointTranslator());
    EXPECT_EQ(h.translator->initSyncExchanger(first, notAConfig, nullptr), STATUS_FAILURE);
    SyncExchanger* exchanger = h.a->manager->getSyncExchanger(id);
    ASSERT_NE(exchanger, nullptr);
    EXPECT_FALSE(exchanger->started);

    SerializableInstance config(new SyncExchangerConfig());
    ObjectPtr out;
    EXPECT_EQ(h.translator->initSyncExchanger(first, config, &out), STATUS_SUCCESS);
    EXPECT_TRUE(exchanger->started);
    EXPECT_EQ(out.getLocalReference(), first.getLocalReference());
    // Initializing an exchanger that already runs succeeds again, and the output pointer may be
    // null here, unlike the result lists of the batch calls.
    EXPECT_EQ(h.translator->initSyncExchanger(first, config, nullptr), STATUS_SUCCESS);

    // Two parts: refused before anything starts.
    List<String> two;
    two.pushBackItem(String("self"));
    two.pushBackItem(String("short"));
    ObjectPtr shortOne;
    ASSERT_EQ(h.translator->createSyncExchanger(two, &shortOne), STATUS_SUCCESS);
    // An id of two parts is enough to create the exchanger but not to initialize it.
    EXPECT_EQ(h.translator->initSyncExchanger(shortOne, config, nullptr), STATUS_FAILURE);
    EXPECT_FALSE(h.a->manager->getSyncExchanger(two)->started);

    Memento map;
    EXPECT_EQ(h.translator->getSyncExchangersTranslators(map), STATUS_SUCCESS);
    // "self;loop;lp" counts once although it was created twice, and "self;short" stays listed
    // after its failed start. The refused path id left no entry.
    EXPECT_EQ(map.getCount(), 2);  // one entry per exchanger
}
