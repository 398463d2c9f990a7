// The per-step path of every C block allocates nothing once the blocks have started (the file
// writer once its file is open): malloc and friends are counted while a step runs.
#include <stddef.h>

#include <atomic>
#include <filesystem>

#include "block_test_support.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"

#include "malloc_counter.h"

using SFunTest::MiniModel;
namespace fs = std::filesystem;

namespace {

class RtPathTest : public BlockTest {};

TEST_F(RtPathTest, StepsOfStartedBlocksAllocateNothing) {
    if (!TAVO_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns malloc";
    createRtMemory();
    fs::path old = fs::current_path();
    char tmpl[] = "/tmp/tavo_rtpath_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::current_path(tmpl);
    int mode = TavoSimulationMode;
    TavoSimulationMode = 1;
    {
        MiniModel m(kModel);
        m.add("S-Function", "ss/R/S-Function", recv_rt).scalar(3).scalar(4).scalar(0.01);
        m.add("S-Function", "ss/S/S-Function", send_rt).scalar(3).scalar(0).scalar(0.01).bindInputWidth(0, 4);
        m.add("S-Function", "ss/SEND/S-Function", TV_SEND).scalar(2).bindInputWidth(0, 4);
        m.add("S-Function", "ss/RECV_Param", RECV_Param).scalar(2).param({1, 2}, 1, 2);
        auto& mon = m.add("TvMonitor", "ss/TvMonitor", tvmonitor);
        mon.scalar(1).scalar(1).scalar(1).scalar(1).scalar(1).text("Total idle,x");
        auto& w = m.add("TvWriteFile1", "ss/TvWriteFile1", tvwritefile);
        w.scalar(1).text("run.mat").text("v").scalar(1).scalar(10).scalar(100).scalar(1).scalar(1).scalar(1e6);
        w.scalar(0).text("").emptyParam().bindInputWidth(0, 4);
        m.registerAll();
        ASSERT_EQ(m.errorStatus(), nullptr);
        m.start();
        ASSERT_EQ(TavoGetErrorStatus(), 0);
        m.step();  // the first step resolves probe names and opens the file
        quarnstruct.IsFirstStep = 0;
        gAllocations = 0;
        gCounting = true;
        for (int k = 0; k < 50; ++k) m.step();
        gCounting = false;
        EXPECT_EQ(gAllocations.load(), 0);
        m.terminate();
        BlockDoubles::g.values = nullptr;  // the monitoring block released it
    }
    TavoSimulationMode = mode;
    fs::current_path(old);
    fs::remove_all(tmpl);
}

}  // namespace
