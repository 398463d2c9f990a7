// The executive's model table: a program without a model (the empty table) does none of the
// model's work and never calls through a missing entry; with the partition's table the same calls
// reach the partition and its services.
#include <gtest/gtest.h>

#include "executive/TavoExecLoopModel.h"
#include "executive/TavoInit.h"
#include "executive/TavoModelLink.h"
#include "executive/TavoUnitServices.h"
#include "startup_doubles_fixture.h"

namespace {

class ModelLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDoubles = TavoModel();  // the doubles' table, set as the program starts
        TavoTestDoubles_Reset();
        mModel = tavo_test_model();
        TavoExecLoop_SetModelOps(nullptr);
    }
    void TearDown() override {
        TavoModelLink_Set(mDoubles);
        subSysSampleTime = 0.0;
    }
    const TavoModelLink* mDoubles = nullptr;
    void* mModel = nullptr;
    int mService = 0;
};

TEST_F(ModelLinkTest, TheEmptyTableDoesNoModelWork) {
    TavoModelLink_Set(nullptr);
    const TavoModelLink* empty = TavoModel();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->oneStep, nullptr);

    subSysSampleTime = 0.004;
    const TavoLoopModelOps* ops = TavoExecLoop_GetModelOps();
    ops->oneStep(mModel, nullptr);
    EXPECT_EQ(ops->getStopRequested(mModel), 0);
    EXPECT_EQ(ops->getErrorStatus(mModel), nullptr);
    EXPECT_DOUBLE_EQ(ops->getFixedStepSize(mModel), 0.004);  // the partition's own step
    EXPECT_EQ(gTavoTestDoubles.outputs, 0);
}

// A table without the object side's services (a model, but no acquisition or parameter service):
// the per-step updates do nothing, whatever else the table has.
TEST_F(ModelLinkTest, MissingServicesAreNotCalled) {
    TavoModelLink noServices = *mDoubles;
    noServices.updateAcquisitionSources = nullptr;
    noServices.tryUpdateAcquisitionSources = nullptr;
    noServices.acquisitionLostSteps = nullptr;
    noServices.updateRealTimeParameters = nullptr;
    struct Case {
        const char* what;
        const TavoModelLink* link;
    } cases[] = {{"the empty table", nullptr}, {"a model without services", &noServices}};
    for (const Case& c : cases) {
        TavoModelLink_Set(c.link);
        EXPECT_EQ(TavoAcq_UpdateAcquisition(&mService, mModel), 0) << c.what;
        EXPECT_EQ(TavoParameters_Update(&mService, mModel), 0) << c.what;
        EXPECT_EQ(gTavoTestDoubles.acquisitionUpdates, 0) << c.what;
        EXPECT_EQ(gTavoTestDoubles.parameterUpdates, 0) << c.what;
    }
}

TEST_F(ModelLinkTest, ThePartitionsTableReachesItsFunctions) {
    TavoModelLink_Set(mDoubles);
    const TavoLoopModelOps* ops = TavoExecLoop_GetModelOps();
    EXPECT_DOUBLE_EQ(ops->getFixedStepSize(mModel), 0.001);
    ops->setStopRequested(mModel, 1);
    EXPECT_EQ(ops->getStopRequested(mModel), 1);
    EXPECT_EQ(TavoAcq_UpdateAcquisition(&mService, mModel), 0);
    EXPECT_EQ(gTavoTestDoubles.acquisitionUpdates, 1);
    EXPECT_EQ(TavoParameters_Update(&mService, mModel), 0);
    EXPECT_EQ(gTavoTestDoubles.parameterUpdates, 1);
}

}  // namespace
