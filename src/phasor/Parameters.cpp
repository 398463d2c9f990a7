// The block's mask parameters (see the header).
#include "phasor/Parameters.h"

#include <cmath>
#include <cstdlib>

#include "phasor/SolverService.h"
#include "phasor/TvOrvo.h"
#include "system/Log.h"
#include "system/Posix.h"
#include "system/Stringizer.h"
#include "system/TypeTraits.h"

namespace Orvo {
namespace SFun {

namespace {
double const kEps = TypeTraits<double>::EPSILON;
bool isFlag(double x) { return x > kEps || x < -kEps; }
}  // namespace

void Parameters::clear() {
    networkFile.clear();
    fmuPath.clear();
    capiPath.clear();
    solverName.clear();
    capiPrefix.clear();
    fmuPrefix.clear();
    timeStep = pfTolerance = 0.0;
    partitionCount = operationMode = pfMaxIterations = 0;
    pfExportResults = optimizeThreads = exportAdmittance = solverLogging = perflogEnabled = false;
}

Status Parameters::setCountFor(TvOrvo& block) {
    return block.simulink ? block.simulink->setParameterCount(COUNT) : Status(STATUS_FAILURE);
}

String Parameters::getSfunctionParamName(int index, Simulink*) { return String::format("#%0", index); }

String Parameters::error(Simulink* simulink, int index) {
    return String::format("in %0:  \n'%1' has an invalid value", simulink ? simulink->getPath() : String(),
                          getSfunctionParamName(index, simulink));
}

SfunStatus Parameters::readDouble(int index, double& out, TvOrvo& block) {
    double v = 0.0;
    if (block.simulink == nullptr || block.simulink->getParameter(index, v) == STATUS_FAILURE)
        return sfun_error(error(block.simulink, index), block);
    out = v;
    return sfun_success(block);
}

SfunStatus Parameters::readInt(int index, int& out, TvOrvo& block) {
    double x = 0.0;
    if (readDouble(index, x, block) == STATUS_FAILURE) return STATUS_FAILURE;
    // NaN passes the distance test below (every comparison is false) and a value beyond int has
    // no conversion: both are refused before it.
    if (!(x >= -2147483648.0 && x <= 2147483647.0))
        return sfun_error(String::format("%0 :\n    %1", error(block.simulink, index),
                                         String::format("%0 doesn't represent an integral value", x)),
                          block);
    out = static_cast<int>(std::floor(x + 0.5));
    double d = x - out;
    if (d > kEps || d < -kEps)
        return sfun_error(String::format("%0 :\n    %1", error(block.simulink, index),
                                         String::format("%0 doesn't represent an integral value", x)),
                          block);
    return sfun_success(block);
}

SfunStatus Parameters::readBoolean(int index, bool& out, TvOrvo& block) {
    double x = 0.0;
    if (readDouble(index, x, block) == STATUS_FAILURE) return STATUS_FAILURE;
    out = isFlag(x);
    return sfun_success(block);
}

SfunStatus Parameters::read(TvOrvo& block) {
    if (block.simulink == nullptr) return sfun_error("Simulink interface not properly initialized", block);
    Simulink* s = block.simulink;
    blockPath = s->getPath();
    if (readDouble(TIME_STEP, timeStep, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readDouble(PF_TOLERANCE, pfTolerance, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readInt(PARTITION_COUNT, partitionCount, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readInt(OPERATION_MODE, operationMode, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readInt(PF_MAX_ITERATIONS, pfMaxIterations, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readBoolean(PF_FLAT_START, pfFlatStart, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readBoolean(PF_SMART_START, pfSmartStart, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readBoolean(PF_EXPORT_RESULTS, pfExportResults, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readBoolean(OPTIMIZE_THREADS, optimizeThreads, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readBoolean(EXPORT_ADMITTANCE, exportAdmittance, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readBoolean(SOLVER_LOGGING, solverLogging, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readBoolean(FLAG_18, flag18, block) == STATUS_FAILURE) return STATUS_FAILURE;
    if (readBoolean(PERFLOG_ENABLED, perflogEnabled, block) == STATUS_FAILURE) return STATUS_FAILURE;
    path19 = Path(s->getStringParameter(PATH_19));
    perflogOptions = s->getStringParameter(PERFLOG_OPTIONS);
    networkFile = Path(s->getStringParameter(NETWORK_FILE));
    solverName = s->getStringParameter(SOLVER_NAME);
    capiPrefix = s->getStringParameter(CAPI_PREFIX);
    fmuPrefix = s->getStringParameter(FMU_PREFIX);
    capiPath = Path(s->getStringParameter(CAPI_PATH));
    fmuPath = Path(s->getStringParameter(FMU_PATH));
    if (!makeAbsolute(capiPath)) return sfun_error("invalid c-api path", block);
    if (!makeAbsolute(fmuPath)) return sfun_error("invalid fmu path", block);
    return sfun_success(block);
}

Path Parameters::getPath(int option, bool& found) const {
    found = true;
    switch (option) {
    case NETWORK_FILE: return networkFile;
    case CAPI_PATH: return capiPath;
    case FMU_PATH: return fmuPath;
    case PATH_19: return path19;
    default: break;
    }
    found = false;
    Log::error("[ORVO]Path parameter not found for option");
    return Path();
}

String Parameters::getString(int option, bool& found) const {
    found = true;
    switch (option) {
    case SOLVER_NAME: return solverName;
    case CAPI_PREFIX: return capiPrefix;
    case FMU_PREFIX: return fmuPrefix;
    case PERFLOG_OPTIONS: return perflogOptions;
    default: break;
    }
    found = false;
    Log::error("[ORVO]String parameter not found for option");
    return String();
}

double Parameters::getDouble(int option, bool& found) const {
    found = true;
    if (option == TIME_STEP) return timeStep;
    if (option == PF_TOLERANCE) return pfTolerance;
    found = false;
    Log::error("[ORVO]F64 parameter not found for option");
    return 0.0;
}

int Parameters::getInt(int option, bool& found) const {
    found = true;
    if (option == PARTITION_COUNT) return partitionCount;
    if (option == OPERATION_MODE) return operationMode;
    if (option == PF_MAX_ITERATIONS) return pfMaxIterations;
    found = false;
    Log::error("[ORVO]Integer parameter not found for option");
    return 0;
}

bool Parameters::getBool(int option, bool& found) const {
    found = true;
    switch (option) {
    case EXPORT_ADMITTANCE: return exportAdmittance;
    case SOLVER_LOGGING: return solverLogging;
    case PF_FLAT_START: return pfFlatStart;
    case PF_SMART_START: return pfSmartStart;
    case PF_EXPORT_RESULTS: return pfExportResults;
    case OPTIMIZE_THREADS: return optimizeThreads;
    case FLAG_18: return flag18;
    case PERFLOG_ENABLED: return perflogEnabled;
    default: break;
    }
    found = false;
    Log::error("[ORVO]Boolean parameter not found for option");
    return false;
}

bool Parameters::isDouble(String const& text, double& value) {
    if (text.isEmpty()) return false;
    char* end = nullptr;
    value = std::strtod(text.get(), &end);
    return end != nullptr && *end == '\0';
}

bool Parameters::isInteger(String const& text, int& value) {
    if (text.isEmpty()) return false;
    char* end = nullptr;
    value = static_cast<int>(std::strtol(text.get(), &end, 10));
    return end != nullptr && *end == '\0';
}

bool isExcelFile(Path const& p) { return p.endsWith(".xls") || p.endsWith(".xlsx"); }

bool makeAbsolute(Path& p) {
    Path cwd;
    Posix::getCurrentFolder(cwd);
    if (p.isAbsolute()) return true;
    if (!cwd.isAbsolute()) return false;
    String base = cwd;
    String rest = p;
    for (;;) {
        if (rest.beginsWith("../")) {
            rest = rest.mid(3);
            base = Path(base).getParent();
            if (!base.endsWith('/')) base += '/';
            if (base == "/") {
                p = Path(rest);
                return false;
            }
        } else if (rest.beginsWith("./")) {
            rest = rest.mid(2);
        } else {
            break;
        }
    }
    if (base.isEmpty() || rest.beginsWith('/')) {
        while (base.endsWith('/')) base = base.left(base.getCount() - 1);
    } else if (!base.endsWith('/')) {
        base += '/';
    }
    p = Path(base + rest);
    return true;
}

Error CommonParameterValidator::getCommon(int option, bool& value, bool& found) const {
    value = params->getBool(option, found);
    return Error();
}

Error CommonParameterValidator::getCommon(int option, int& value, bool& found) const {
    value = params->getInt(option, found);
    if (found && option == Parameters::PARTITION_COUNT && value < 1)
        return Error(String("Number of partitions must be strictly greater than 0"));
    return Error();
}

Error CommonParameterValidator::getCommon(int option, double& value, bool& found) const {
    value = params->getDouble(option, found);
    if (found && option == Parameters::TIME_STEP && !(value > 0.0))
        return Error(String("Time-step must be strictly greater than zero."));
    return Error();
}

Error CommonParameterValidator::getCommon(int option, String& value, bool& found) const {
    value = params->getString(option, found);
    if (found && option == Parameters::SOLVER_NAME) {
        InfoStatus check = validateNameIsUnique(value);
        if (check.getStatus() == STATUS_FAILURE) return Error(check.getMessagesString('\n'));
    }
    return Error();
}

Error CommonParameterValidator::getCommon(int option, Path& value, bool& found) const {
    value = params->getPath(option, found);
    if (!found) return Error();
    if (option == Parameters::NETWORK_FILE && (value.isEmpty() || !isExcelFile(value)))
        return Error(String::format("%0 xls file is not valid", value));
    if (option == Parameters::FMU_PATH && value.isEmpty()) return Error(String("FMU path is empty"));
    if (option == Parameters::CAPI_PATH && value.isEmpty()) return Error(String("CAPI path is empty"));
    return Error();
}

template <class T>
SfunStatus get(int option, Parameters const& params, T& value, TvOrvo& block) {
    bool found = false;
    Error e = CommonParameterValidator(params).getCommon(option, value, found);
    if (e.signaled()) return sfun_error(e.getText(), block);
    return sfun_success(block);
}

template SfunStatus get<bool>(int, Parameters const&, bool&, TvOrvo&);
template SfunStatus get<int>(int, Parameters const&, int&, TvOrvo&);
template SfunStatus get<double>(int, Parameters const&, double&, TvOrvo&);
template SfunStatus get<String>(int, Parameters const&, String&, TvOrvo&);
template SfunStatus get<Path>(int, Parameters const&, Path&, TvOrvo&);

}  // namespace SFun
}  // namespace Orvo
