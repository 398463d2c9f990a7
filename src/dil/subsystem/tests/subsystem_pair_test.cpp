// Two managers of one process joined by a "subsystem" exchanger: data points described through
// the mirror's client, both halves of an exchanged point made and moving a value in each
// direction, extra data passed as the same object, and the client refusing forged requests.
#include <gtest/gtest.h>

#include "dil/connections/Modifiers.h"
#include "dil/subsystem/LocalMemoryExchangers.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/InstanceText.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/tests/log_capture.h"
#include "subsystem_fixture.h"

using namespace Tavo;
using SubsystemTest::TwoManagers;

namespace {

struct Joined : TwoManagers {
    Joined() : TwoManagers(ThreadModes::NON_BOLT, ThreadModes::NON_BOLT) {
        a->points["x"].value[0] = 0;
        b->points["y"].value[0] = 0;
        b->points["tagged"].extra = SharedPtr<DataPoint::ExtraData>(new DataPoint::TaggedData(String("unit"), String("V")));
        List<String> id;
        id.pushBackItem(String("subsystem"));
        id.pushBackItem(owner());
        id.pushBackItem(String("b"));
        initiator = dynamic_cast<BaseLocalMemoryExchanger*>(a->manager->createSyncExchanger(id));
        if (b->manager->getSyncExchangers().getCount() == 1)
            mirror = dynamic_cast<BaseLocalMemoryExchanger*>(b->manager->getSyncExchangers().begin()->value);
    }
    ConnectionPoint modelPoint(char const* name) {
        DataPointInfo info{String(name), String()};
        return ConnectionPoint(info, a->manager->getQueryResultInProcess(info, InOrOut::OUTPUT));
    }
    // What the manager does for one connection of its file.
    Connection* join(char const* local, char const* remote, InOrOut::Type direction) {
        DataPointInfo info{String(remote), String()};
        DataPoint::QueryResult result = initiator->getDataPoint(String(remote), direction == InOrOut::INPUT ? InOrOut::OUTPUT : InOrOut::INPUT);
        return initiator->executeCreateConnection(modelPoint(local), info, result, direction, Modifiers::Copy());
    }
    BaseLocalMemoryExchanger* initiator = nullptr;
    BaseLocalMemoryExchanger* mirror = nullptr;
};

}  // namespace

TEST(SubsystemPair, AnExchangedPointMovesAValueEachWay) {
    Joined j;
    ASSERT_NE(j.initiator, nullptr);
    ASSERT_NE(j.mirror, nullptr);

    // OUTPUT: x (a) -> room in a's output group; room -> y registered in b as INPUT.
    Connection* out = j.join("x", "y", InOrOut::OUTPUT);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(&out->getGroup(), static_cast<ConnectionGroup*>(&j.initiator->mOutputGroup));
    ASSERT_EQ(j.b->handed.size(), 1u);
    EXPECT_EQ(j.b->handed[0].second, InOrOut::INPUT);
    EXPECT_EQ(&j.b->handed[0].first->getGroup(), static_cast<ConnectionGroup*>(&j.mirror->mInputGroup));

    j.a->points["x"].value[0] = 3.5;
    j.initiator->waitUntilSendDone(nullptr);
    out->doTransfer();
    j.initiator->readyToSend(nullptr);
    j.mirror->waitUntilReceiveDone(nullptr);
    j.b->run(InOrOut::INPUT);
    j.mirror->readyToReceive(nullptr);
    EXPECT_EQ(j.b->points["y"].value[0], 3.5);

    // INPUT: y (b) -> room registered in b as OUTPUT; room -> x in a's input group.
    j.a->points["x2"].value[0] = 0;
    j.b->points["y2"].value[0] = -7.25;
    Connection* in = j.join("x2", "y2", InOrOut::INPUT);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(&in->getGroup(), static_cast<ConnectionGroup*>(&j.initiator->mInputGroup));
    ASSERT_EQ(j.b->handed.size(), 2u);
    EXPECT_EQ(j.b->handed[1].second, InOrOut::OUTPUT);
    j.mirror->waitUntilSendDone(nullptr);
    j.b->run(InOrOut::OUTPUT);
    j.mirror->readyToSend(nullptr);
    j.initiator->waitUntilReceiveDone(nullptr);
    in->doTransfer();
    j.initiator->readyToReceive(nullptr);
    EXPECT_EQ(j.a->points["x2"].value[0], -7.25);
    EXPECT_FALSE(j.initiator->isLinkLost());
    delete out;
    delete in;
}

TEST(SubsystemPair, PeerPointsAreDescribedThroughTheClient) {
    Joined j;
    ASSERT_NE(j.initiator, nullptr);
    j.b->points["y"].count = 3;
    DataPoint::QueryResult y = j.initiator->getDataPoint(String("y"), InOrOut::INPUT);
    EXPECT_EQ(y.instance.getData(), static_cast<void*>(j.initiator));
    // Described as the connection point the peer would use: three doubles as one value.
    ASSERT_NE(y.instance.getType(), nullptr);
    EXPECT_EQ(y.instance.getType()->getTypeSize() * static_cast<MemSize>(y.numDataPoint), 3 * sizeof(double));
    DataPoint::QueryResult one = j.initiator->getDataPoint(String("x0"), InOrOut::INPUT);
    EXPECT_EQ(one.instance.getData(), nullptr);  // a's point, not b's
    j.b->points["single"].value[0] = 1;
    DataPoint::QueryResult single = j.initiator->getDataPoint(String("single"), InOrOut::INPUT);
    EXPECT_EQ(single.instance.getType(), DescriptorHelper<double>::getDescriptor());
    EXPECT_EQ(single.numDataPoint, 1);
    EXPECT_FALSE(static_cast<bool>(y.instanceExtraData));

    // Extra data of a local peer is the very object.
    DataPoint::QueryResult tagged = j.initiator->getDataPoint(String("tagged"), InOrOut::INPUT);
    EXPECT_EQ(tagged.instanceExtraData.get(), j.b->points["tagged"].extra.get());

    // The peer is asked with the mirrored direction: what this side takes in, the peer gives out.
    j.b->points["sends"].input = false;
    EXPECT_NE(j.initiator->getDataPoint(String("sends"), InOrOut::INPUT).instance.getData(), nullptr);
    EXPECT_EQ(j.initiator->getDataPoint(String("sends"), InOrOut::OUTPUT).instance.getData(), nullptr);

    DataPoint::QueryResult none = j.initiator->getDataPoint(String("nothing"), InOrOut::INPUT);
    EXPECT_EQ(none.instance.getData(), nullptr);
    EXPECT_EQ(none.instance.getType(), nullptr);
    EXPECT_EQ(none.numDataPoint, 1);
    // No join for a point the peer does not have; nothing registered there.
    EXPECT_EQ(j.join("x", "nothing", InOrOut::OUTPUT), nullptr);
    EXPECT_TRUE(j.b->handed.empty());

    // The mirror has no peer handle: its lookups fail without a call.
    DataPoint::QueryResult fromMirror = j.mirror->getDataPoint(String("x"), InOrOut::INPUT);
    EXPECT_EQ(fromMirror.instance.getData(), nullptr);
}

TEST(SubsystemPair, TheClientRefusesWhatNoExchangerAsked) {
    Joined j;
    ASSERT_NE(j.mirror, nullptr);
    ObjectRef client(j.initiator->getRemoteClient());

    // The client's methods, reached by name as a remote peer would.
    Link<Descriptor> type;
    int count = -1;
    EXPECT_EQ(client.call(String("getDataPoint"), String("missing"), 0, &type, &count), STATUS_FAILURE);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(client.call(String("getDataPoint"), String("y"), 0, &type, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(client.call(String("validateDataPoint"), String("y"), 0), STATUS_SUCCESS);
    EXPECT_EQ(client.call(String("validateDataPoint"), String("missing"), 0), STATUS_FAILURE);
    String text;
    EXPECT_EQ(client.call(String("getSerializedExtraData"), String("y"), 0, &text), STATUS_SUCCESS);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(client.call(String("getSerializedExtraData"), String("tagged"), 0, &text), STATUS_SUCCESS);
    EXPECT_FALSE(text.isEmpty());

    // A locator that is an address of the caller's choice is no room.
    String address;
    unsigned long long forged = reinterpret_cast<U64>(&j.b->points["y"].value[1]);
    valueToString(forged, address);
    List<String> locator;
    locator.pushBackItem(address);
    EXPECT_EQ(client.call(String("registerDataPoint"), String("y"), 0, locator), STATUS_FAILURE);
    EXPECT_TRUE(j.b->handed.empty());
    // Link data of the caller's choice links nothing.
    List<unsigned int> link;
    link.pushBackItem(12345u);
    link.pushBackItem(67890u);
    EXPECT_EQ(client.call(String("link"), link), STATUS_FAILURE);

    // A plain client translates no locator.
    SubSystemExchanger::Client plain;
    plain.initialize(j.b->manager, j.mirror);
    EXPECT_EQ(plain.registerDataPoint(String("y"), 0, locator), STATUS_FAILURE);
    // A client without manager knows no point.
    BaseLocalMemoryExchanger::ExchangerClient bare;
    EXPECT_EQ(bare.getDataPoint(String("y"), 0, &type, &count), STATUS_FAILURE);
    EXPECT_EQ(bare.validateDataPoint(String("y"), 0), STATUS_FAILURE);
}

TEST(SubsystemPair, DestroyingTheMirrorRemovesItsClientAndReleasesTheInitiator) {
    Joined j;
    ASSERT_NE(j.mirror, nullptr);
    Name clientName = j.mirror->getClient()->getName();
    EXPECT_NE(j.root->getObject(clientName), nullptr);
    ASSERT_EQ(j.b->manager->destroySyncExchanger(j.mirror->getId()), STATUS_SUCCESS);
    EXPECT_EQ(j.root->getObject(clientName), nullptr);
    // The initiator's waits no longer depend on a peer that is gone.
    EXPECT_EQ(j.a->manager->findLostLink(), nullptr);
    j.initiator->waitUntilReceiveDone(nullptr);
    EXPECT_TRUE(j.initiator->isLinkLost());
    // Its manager names the loss and the peer for the loop, until this side stops too.
    EXPECT_EQ(j.a->manager->findLostLink(), static_cast<SyncExchanger*>(j.initiator));
    ASSERT_NE(j.initiator->linkLostReason(), nullptr);
    EXPECT_STREQ(j.initiator->linkLostReason(), "the peer's side of the link was stopped or destroyed");
    EXPECT_EQ(j.initiator->linkPeer(), j.owner() + String("/b"));
    j.initiator->stop();
    EXPECT_EQ(j.a->manager->findLostLink(), nullptr);
}

namespace {

// A peer client that answers the extra data of every point with the text it is given.
class TextPeer : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<TextPeer>("SubsystemPairTest::TextPeer", &Object::getClassDescriptor,
                                   [](GenericDescriptor<TextPeer>& d) {
                                       d.addMethod("getSerializedExtraData",
                                                   MethodBuilder::create(&TextPeer::getSerializedExtraData));
                                       d.addMethod("getDataPoint", MethodBuilder::create(&TextPeer::getDataPoint));
                                   });
    }
    Status getDataPoint(String const&, int, Link<Descriptor>* type, int* count) {
        if (type == nullptr || count == nullptr) return STATUS_FAILURE;
        *type = const_cast<Descriptor*>(DescriptorHelper<double>::getDescriptor());
        *count = 1;
        return STATUS_SUCCESS;
    }
    Status getSerializedExtraData(String const&, int, String* text) {
        if (text != nullptr) *text = reply;
        return STATUS_SUCCESS;
    }
    String reply;
};

class TextExchanger : public SubSystemExchanger {
public:
    explicit TextExchanger(Object const* peer) : SubSystemExchanger(ExchangerId()) { mRemoteClient = ObjectPtr(peer); }
    Status connect(SyncExchangerManager*, ObjectRef const&, List<String> const&) override { return STATUS_FAILURE; }
    Status activate(SyncExchangerManager*, Guid const&) override { return STATUS_FAILURE; }
    Status getBufferData(Descriptor const*, int, Instance&, List<String>&) override { return STATUS_FAILURE; }
};

}  // namespace

TEST(SubsystemPair, APeersExtraDataTextThatDoesNotReadBackFailsThePoint) {
    DataPoint::ExtraData base;
    String whole;
    ASSERT_EQ(instanceToString(Instance(&base, DataPoint::ExtraData::getClassDescriptor()), whole), STATUS_SUCCESS);
    ASSERT_GT(whole.getCount(), 2);
    struct Case {
        String text;
        Status status;
        bool extra;
    } const cases[] = {
        {String(), STATUS_SUCCESS, false},
        {whole, STATUS_SUCCESS, true},
        {whole.left(whole.getCount() - 1), STATUS_FAILURE, false},
        {String("garbage"), STATUS_FAILURE, false},
        {String("{\"NoSuch::ExtraData\":{}}"), STATUS_FAILURE, false},
    };
    TextPeer peer;
    TextExchanger exchanger(&peer);
    ASSERT_TRUE(exchanger.hasValidRemoteClient());
    for (Case const& c : cases) {
        peer.reply = c.text;
        SharedPtr<DataPoint::ExtraData> extra;
        LogCapture log;
        EXPECT_EQ(exchanger.SubSystemExchanger::getRemoteExtraData(String("bits"), InOrOut::INPUT, extra), c.status)
            << c.text.get();
        EXPECT_EQ(static_cast<bool>(extra), c.extra) << c.text.get();
        EXPECT_EQ(log.count("the extra data the peer gives for point 'bits' cannot be read"),
                  c.status == STATUS_SUCCESS ? 0 : 1)
            << c.text.get();
        // The lookup the manager makes fails with it: no point described without its extra data.
        DataPoint::QueryResult point = exchanger.getDataPoint(String("bits"), InOrOut::INPUT);
        EXPECT_EQ(point.instance.getType() != nullptr, c.status == STATUS_SUCCESS) << c.text.get();
    }
}
