// The mini-model harness (see the header).
#include "MiniModel.h"

namespace SFunTest {

Child& Child::param(std::vector<double> const& values, int rows, int cols) {
    std::vector<double> p{static_cast<double>(rows), static_cast<double>(cols)};
    p.insert(p.end(), values.begin(), values.end());
    mParams.push_back(std::move(p));
    return *this;
}

Child& Child::scalar(double value) { return param({value}, 1, 1); }

Child& Child::text(std::string const& value) {
    std::vector<double> v;
    for (unsigned char c : value) v.push_back(c);
    return param(v, value.empty() ? 0 : 1, static_cast<int>(value.size()));
}

Child& Child::emptyParam() { return param({}, 0, 0); }

Child& Child::bindInputWidth(int port, int width) {
    if (port >= 0 && port < kMaxPorts) mBoundWidth[port] = width;
    return *this;
}

double* Child::input(int port) { return mInBuf[port].data(); }
std::vector<const double*>& Child::inputRefs(int port) { return mInRefs[port]; }
double* Child::output(int port) { return mOutBuf[port].data(); }
int Child::outputWidth(int port) const { return static_cast<int>(mOutBuf[port].size()); }

MiniModel::MiniModel(std::string modelName, double step) : mModelName(std::move(modelName)), mStep(step) {
    mInfo.errorStatus = &mErrorStatus;
    mInfo.time = &mTime;
    mInfo.stepSize = &mStep;
    mRoot.modelName = mModelName.c_str();
    mRoot.path = mModelName.c_str();
    mRoot.root = &mRoot;
    mRoot.info = &mInfo;
}

Child& MiniModel::add(std::string const& shortName, std::string const& subPath, void (*registration)(SimStruct*)) {
    mChildren.push_back(std::make_unique<Child>());
    Child& c = *mChildren.back();
    c.mName = shortName;
    c.mPath = mModelName + "/" + subPath;
    c.mRegister = registration;
    return c;
}

void MiniModel::registerAll() {
    for (auto& cp : mChildren) {
        Child& c = *cp;
        SimStruct* S = &c.mS;
        *S = SimStruct{};
        S->modelName = c.mName.c_str();
        S->path = c.mPath.c_str();
        S->root = S;  // as a generated model sets it: the child itself
        S->model = &mRoot;
        S->info = &mInfo;
        S->inputs = c.mIn;
        S->outputs = c.mOut;
        S->maxInputPorts = Child::kMaxPorts;
        S->maxOutputPorts = Child::kMaxPorts;
        S->numSampleTimes = 1;
        S->samplePeriods = &c.mPeriod;
        S->sampleOffsets = &c.mOffset;
        S->taskIndices = &c.mTask;
        c.mParamPtrs.clear();
        for (auto& p : c.mParams) c.mParamPtrs.push_back(p.data());
        S->numParams = static_cast<int>(c.mParamPtrs.size());
        S->params = c.mParamPtrs.empty() ? nullptr : c.mParamPtrs.data();
        c.mRegister(S);
        if (S->mdlInitializeSizes) S->mdlInitializeSizes(S);
        if (S->mdlInitializeSampleTimes) S->mdlInitializeSampleTimes(S);
        bind(c);
    }
}

void MiniModel::bind(Child& c) {
    SimStruct* S = &c.mS;
    for (int p = 0; p < S->numInputPorts; ++p) {
        SFunInputPort& in = c.mIn[p];
        int w = in.width >= 0 ? in.width : c.mBoundWidth[p];
        if (w < 0) w = 0;
        in.width = w;
        c.mInBuf[p].assign(static_cast<size_t>(w), 0.0);
        c.mInRefs[p].clear();
        for (int i = 0; i < w; ++i) c.mInRefs[p].push_back(&c.mInBuf[p][static_cast<size_t>(i)]);
        if (in.attributes & SFUN_INPUT_CONTIGUOUS)
            in.signal = c.mInBuf[p].data();
        else
            in.signal = c.mInRefs[p].data();
        in.connected = 1;
        in.bufferDstPort = -1;
    }
    for (int p = 0; p < S->numOutputPorts; ++p) {
        SFunOutputPort& out = c.mOut[p];
        int w = out.width > 0 ? out.width : 0;
        c.mOutBuf[p].assign(static_cast<size_t>(w), 0.0);
        out.signal = c.mOutBuf[p].data();
        out.connected = 1;
    }
    c.mIWork.assign(static_cast<size_t>(S->numIWork > 0 ? S->numIWork : 0), 0);
    c.mRWork.assign(static_cast<size_t>(S->numRWork > 0 ? S->numRWork : 0), 0.0);
    c.mPWork.assign(static_cast<size_t>(S->numPWork > 0 ? S->numPWork : 0), nullptr);
    S->iwork = c.mIWork.empty() ? nullptr : c.mIWork.data();
    S->rwork = c.mRWork.empty() ? nullptr : c.mRWork.data();
    S->pwork = c.mPWork.empty() ? nullptr : c.mPWork.data();
}

void MiniModel::start() {
    for (auto& c : mChildren)
        if (c->mS.mdlStart) {
            c->mS.mdlStart(&c->mS);
            if (mErrorStatus) return;
        }
    for (auto& c : mChildren)
        if (c->mS.mdlInitializeConditions) {
            c->mS.mdlInitializeConditions(&c->mS);
            if (mErrorStatus) return;
        }
}

void MiniModel::outputs() {
    for (auto& c : mChildren)
        if (c->mS.mdlOutputs) c->mS.mdlOutputs(&c->mS, c->mTask);
}

void MiniModel::update() {
    for (auto& c : mChildren)
        if (c->mS.mdlUpdate) {
            c->mS.mdlUpdate(&c->mS, c->mTask);
            if (mErrorStatus) return;
        }
}

void MiniModel::step() {
    outputs();
    update();
    mTime += mStep;
}

void MiniModel::terminate() {
    for (auto& c : mChildren)
        if (c->mS.mdlTerminate) c->mS.mdlTerminate(&c->mS);
}

}  // namespace SFunTest
