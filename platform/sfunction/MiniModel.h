// A mini-model harness for tests: a model root and one child S-function structure per block,
// driven the way a generated model drives its blocks. Registration calls each block's
// registration function, then its sizes and sample-time callbacks, then binds what the block
// declared (bound widths for dynamic inputs, port buffers, work vectors); start calls mdlStart and
// mdlInitializeConditions block by block and stops at the first block that leaves an error
// status; a step runs every block's outputs, then the updates (stopping at an error), then
// advances the clock; terminate calls every block's terminate.
//
// Ownership: the model owns every structure, record and buffer; they keep their addresses for
// the model's life. Thread-safety: none.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "SFunction.h"

namespace SFunTest {

class MiniModel;

class Child {
public:
    SimStruct* S() { return &mS; }
    // Parameters, in order: a matrix given column after column, a scalar, a text.
    Child& param(std::vector<double> const& values, int rows, int cols);
    Child& scalar(double value);
    Child& text(std::string const& value);
    Child& emptyParam();
    // Width a dynamically sized input gets when the model binds it.
    Child& bindInputWidth(int port, int width);

    // The model's signal behind input element `i` / its element address table. Point an entry
    // elsewhere to feed the element from another block.
    double* input(int port);
    std::vector<const double*>& inputRefs(int port);
    double* output(int port);
    int outputWidth(int port) const;

private:
    friend class MiniModel;
    static constexpr int kMaxPorts = 8;
    SimStruct mS{};
    std::string mName, mPath;
    void (*mRegister)(SimStruct*) = nullptr;
    std::vector<std::vector<double>> mParams;
    std::vector<double*> mParamPtrs;
    SFunInputPort mIn[kMaxPorts]{};
    SFunOutputPort mOut[kMaxPorts]{};
    int mBoundWidth[kMaxPorts]{};
    std::vector<double> mInBuf[kMaxPorts], mOutBuf[kMaxPorts];
    std::vector<const double*> mInRefs[kMaxPorts];
    double mPeriod = 0.0, mOffset = 0.0;
    int mTask = 0;
    std::vector<int> mIWork;
    std::vector<double> mRWork;
    std::vector<void*> mPWork;
};

class MiniModel {
public:
    explicit MiniModel(std::string modelName = "testmodel", double step = 0.01);
    MiniModel(MiniModel const&) = delete;
    MiniModel& operator=(MiniModel const&) = delete;

    // A block with its short name, its path below the model and its registration function.
    Child& add(std::string const& shortName, std::string const& subPath, void (*registration)(SimStruct*));

    // Registers every block (registration, sizes, sample times, binding) in order. The error
    // status a block leaves is kept, as a generated model keeps it.
    void registerAll();
    // mdlStart then mdlInitializeConditions of each block; stops at the first error status.
    void start();
    void outputs();
    void update();
    void step();  // outputs, update, clock
    void terminate();

    const char* errorStatus() const { return mErrorStatus; }
    void clearErrorStatus() { mErrorStatus = nullptr; }
    double time() const { return mTime; }
    void setTime(double t) { mTime = t; }
    double stepSize() const { return mStep; }
    SimStruct* root() { return &mRoot; }

private:
    void bind(Child& c);
    std::string mModelName;
    double mStep, mTime = 0.0;
    const char* mErrorStatus = nullptr;
    SFunModelInfo mInfo{};
    SimStruct mRoot{};
    std::deque<std::unique_ptr<Child>> mChildren;
};

}  // namespace SFunTest
