// The 22 mask parameters of the phasor block: Parameters reads them once at initialisation (read),
// converts them and keeps them for the block's life; CommonParameterValidator hands out one value
// with its rule checked; get<T> turns a broken rule into the block's error.
// Thread-safety: none; the block's model thread. The block owns its Parameters.
#pragma once

#include "phasor/OrvoErrors.h"
#include "system/Path.h"
#include "system/String.h"

namespace Orvo {
namespace SFun {

class TvOrvo;

class Parameters {
public:
    enum Options : I32 {
        SOLVER_NAME = 0,
        TIME_STEP = 1,
        NETWORK_FILE = 2,
        PARTITION_COUNT = 3,
        CAPI_PATH = 4,
        FMU_PATH = 5,
        CAPI_PREFIX = 6,
        FMU_PREFIX = 7,
        EXPORT_ADMITTANCE = 8,
        UNUSED_9 = 9,
        SOLVER_LOGGING = 10,
        OPERATION_MODE = 11,
        PF_MAX_ITERATIONS = 12,
        PF_TOLERANCE = 13,
        PF_FLAT_START = 14,
        PF_SMART_START = 15,
        PF_EXPORT_RESULTS = 16,
        OPTIMIZE_THREADS = 17,
        FLAG_18 = 18,
        PATH_19 = 19,
        PERFLOG_ENABLED = 20,
        PERFLOG_OPTIONS = 21,
        COUNT = 22
    };

    Parameters() {}
    void clear();
    // setParameterCount(22) on the block's interface.
    static Status setCountFor(TvOrvo& block);
    // Reads all parameters; -1 at the first failure (the block's error holds the cause).
    SfunStatus read(TvOrvo& block);
    String getBlockPath() const { return blockPath; }

    // The stored value of an option of that type; another option logs "[ORVO]<Type> parameter not
    // found for option" and gives the zero value (found false).
    Path getPath(int option, bool& found) const;
    String getString(int option, bool& found) const;
    double getDouble(int option, bool& found) const;
    int getInt(int option, bool& found) const;
    bool getBool(int option, bool& found) const;

    // Readers of one mask value; a failure becomes the block's error.
    static SfunStatus readDouble(int index, double& out, TvOrvo& block);
    static SfunStatus readInt(int index, int& out, TvOrvo& block);
    static SfunStatus readBoolean(int index, bool& out, TvOrvo& block);
    // "in %0:  \n'%1' has an invalid value"
    static String error(Simulink* simulink, int index);
    // "#<index>"
    static String getSfunctionParamName(int index, Simulink* simulink);
    static bool isDouble(String const& text, double& value);
    static bool isInteger(String const& text, int& value);

    Path networkFile, fmuPath, capiPath, path19;
    String solverName, capiPrefix, fmuPrefix, blockPath, perflogOptions;
    double timeStep = 0.0, pfTolerance = 0.0;
    bool pfFlatStart = false, pfSmartStart = false;
    int partitionCount = 0, operationMode = 0, pfMaxIterations = 0;
    bool pfExportResults = false, optimizeThreads = false, exportAdmittance = false, solverLogging = false,
         flag18 = false, perflogEnabled = false;
};

// A relative path made absolute against the current folder ("../" climbs, "./" is dropped);
// false when the current folder is not absolute or climbing reaches "/".
bool makeAbsolute(Path& p);
bool isExcelFile(Path const& p);

class CommonParameterValidator {
public:
    explicit CommonParameterValidator(Parameters const& p) : params(&p) {}
    // The option's value into value; found false for an option of another type; a signaled Error
    // when the value breaks the option's rule.
    Error getCommon(int option, bool& value, bool& found) const;
    Error getCommon(int option, int& value, bool& found) const;
    Error getCommon(int option, double& value, bool& found) const;
    Error getCommon(int option, String& value, bool& found) const;
    Error getCommon(int option, Path& value, bool& found) const;

private:
    Parameters const* params;
};

// The validated value; a broken rule becomes the block's error (-1); else sfun_success.
template <class T>
SfunStatus get(int option, Parameters const& params, T& value, TvOrvo& block);

}  // namespace SFun
}  // namespace Orvo
