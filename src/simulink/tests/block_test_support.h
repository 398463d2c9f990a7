// What the block tests share: a fixture that resets the executive's sticky error status and the
// doubles, and owns the process's RT shared memory for the duration of a test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "block_doubles.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoShMem.h"
#include "sfunction/MiniModel.h"

class BlockTest : public ::testing::Test {
protected:
    // Unique per process, so parallel test runs never share a segment.
    static constexpr const char* kModel = "simblocktest";

    void SetUp() override {
        TavoErrorStatus = 0;
        TavoSourceError = nullptr;
        quarnstruct.IsFirstStep = 1;
        BlockDoubles::reset();
        mRtName = std::string("RT_") + kModel + "_" + std::to_string(getpid());
    }
    void TearDown() override {
        if (mRt != nullptr) TavoCloseMemory(mRtName.c_str(), mRt, RT_MEM_SIZE);
        mRt = nullptr;
    }
    void createRtMemory() {
        int fd = -1;
        mRt = TavoShMemInit(mRtName.c_str(), RT_MEM_SIZE, &fd, 1);
        ASSERT_NE(mRt, TAVO_SHMEM_FAILED);
        if (fd >= 0) close(fd);
    }

    std::string mRtName;
    void* mRt = nullptr;
};
