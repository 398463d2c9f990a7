// The loopback exchanger ("self"): two points of one process through a room of its own, one half
// returned to the caller and the other handed to the manager in the opposite direction.
#include <gtest/gtest.h>

#include "dil/connections/Modifiers.h"
#include "dil/subsystem/LoopbackExchanger.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "subsystem_fixture.h"

using namespace Tavo;

namespace {

struct Loop : SubsystemTest::TwoManagers {
    Loop() : TwoManagers(ThreadModes::NON_BOLT, ThreadModes::NON_BOLT) {
        a->points["A"].value[0] = 0;
        a->points["B"].value[0] = 0;
        List<String> id;
        id.pushBackItem(String("self"));
        id.pushBackItem(String("loop"));
        id.pushBackItem(String());
        loop = dynamic_cast<LoopbackExchanger*>(a->manager->createSyncExchanger(id));
        if (loop != nullptr) initialized = loop->initialize(a->manager, nullptr);
    }
    ConnectionPoint point(char const* name) {
        DataPointInfo info{String(name), String()};
        return ConnectionPoint(info, a->manager->getQueryResultInProcess(info, InOrOut::OUTPUT));
    }
    Connection* join(char const* model, char const* other, InOrOut::Type direction) {
        DataPointInfo info{String(other), String()};
        return loop->executeCreateConnection(point(model), info, loop->getDataPoint(String(other), direction), direction,
                                             Modifiers::Copy());
    }
    LoopbackExchanger* loop = nullptr;
    Status initialized = STATUS_FAILURE;
};

}  // namespace

TEST(Loopback, PairsMoveTheSourceIntoTheDestinationInTwoHalves) {
    struct Case {
        InOrOut::Type direction;
        char const* source;
        char const* destination;
        InOrOut::Type handedAs;
    } const cases[] = {
        // OUTPUT A -> B: A -> room returned (output group), room -> B handed as INPUT.
        {InOrOut::OUTPUT, "A", "B", InOrOut::INPUT},
        // INPUT from B to A: B -> room handed as OUTPUT, room -> A returned (input group).
        {InOrOut::INPUT, "B", "A", InOrOut::OUTPUT},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.direction);
        Loop l;
        ASSERT_NE(l.loop, nullptr);
        EXPECT_EQ(l.initialized, STATUS_SUCCESS);
        Connection* returned = l.join("A", "B", c.direction);
        ASSERT_NE(returned, nullptr);
        ASSERT_EQ(l.a->handed.size(), 1u);
        EXPECT_EQ(l.a->handed[0].second, c.handedAs);
        ConnectionGroup* expectedGroup = c.direction == InOrOut::OUTPUT ? &l.loop->getDefaultOutputGroup()
                                                                        : &l.loop->getDefaultInputGroup();
        EXPECT_EQ(&returned->getGroup(), expectedGroup);

        l.a->points[c.source].value[0] = 42.5;
        // The output phase, then the input phase.
        Connection* first = c.direction == InOrOut::OUTPUT ? returned : l.a->handed[0].first;
        Connection* second = c.direction == InOrOut::OUTPUT ? l.a->handed[0].first : returned;
        EXPECT_EQ(l.a->points[c.destination].value[0], 0.0);
        first->doTransfer();
        EXPECT_EQ(l.a->points[c.destination].value[0], 0.0);
        second->doTransfer();
        EXPECT_EQ(l.a->points[c.destination].value[0], 42.5);
        delete returned;
    }
}

TEST(Loopback, AnUnknownPointMakesNothingAndTheWaitsDoNothing) {
    Loop l;
    ASSERT_NE(l.loop, nullptr);
    EXPECT_EQ(l.join("A", "missing", InOrOut::OUTPUT), nullptr);
    EXPECT_EQ(l.join("missing", "B", InOrOut::INPUT), nullptr);
    EXPECT_TRUE(l.a->handed.empty());
    l.loop->waitUntilReceiveDone(nullptr);
    l.loop->waitUntilSendDone(nullptr);
    l.loop->readyToReceive(nullptr);
    l.loop->readyToSend(nullptr);

    // Before initialize there is no manager to ask.
    List<String> id;
    id.pushBackItem(String("self"));
    LoopbackExchanger bare(id);
    EXPECT_EQ(bare.getDataPoint(String("A"), InOrOut::OUTPUT).instance.getData(), nullptr);
}
