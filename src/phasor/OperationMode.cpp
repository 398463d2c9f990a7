// The operation modes, the file loader and the three strategies (see the header).
#include "phasor/OperationMode.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/TextDecoder.h"
#include "framework/reflection/Descriptors.h"
#include "phasor/GridletApi.h"
#include "phasor/PhasorRoot.h"
#include "phasor/ThreadSetup.h"
#include "system/File.h"
#include "system/Log.h"
#include "system/PerformanceCounter.h"
#include "system/Posix.h"
#include "system/Stringizer.h"

namespace Orvo {
namespace SFun {

AbstractOperationMode* OperationModeFactory::create(int option, TvOrvo& block) {
    switch (option) {
    case SIMULATE_ONLY: return new (std::nothrow) OperationMode<SimulationStrategy>(block);
    case POWERFLOW_ONLY: return new (std::nothrow) OperationMode<PowerflowStrategy>(block);
    case POWERFLOW_AND_SIMULATE: return new (std::nothrow) OperationMode<PFAndSimStrategy>(block);
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// The mode's shared operations

OperationModeBase::~OperationModeBase() { replaceBlock(nullptr); }

void OperationModeBase::replaceBlock(Block* b) {
    Block* old = block_;
    block_ = b;
    if (old != nullptr && old != b) old->getDescriptor()->deleteInstance(old);
}

SfunStatus OperationModeBase::simulation_slot_context(Context& context) const {
    Object const* s = sim_slot_.get();
    if (s == nullptr) return STATUS_FAILURE;
    context = Context(s);
    return STATUS_SUCCESS;
}

void OperationModeBase::doInitializeSizes() {
    ecomps_.unload_all();
    TvOrvo& b = sfun();
    Simulink* s = b.simulink;
    s->setInputPortCount(inputWidths.getCount());
    for (int i = 0; i < inputWidths.getCount(); ++i) s->setInputPortWidth(i, inputWidths[i]);
    s->setOutputPortCount(outputWidths.getCount());
    for (int i = 0; i < outputWidths.getCount(); ++i) s->setOutputPortWidth(i, outputWidths[i]);
    bool found = false;
    Path network;
    Error e = CommonParameterValidator(*b.parameters()).getCommon(Parameters::NETWORK_FILE, network, found);
    bool failed = true;
    if (e.signaled())
        sfun_error(e.getText(), b);
    else if (b.errorSignaled())
        Log::error("[ORVO]sfun error already signaled : converting success to error");
    else
        failed = false;
    if (failed) {
        sfun_error("Failed to read the excel filename", b);
        return;
    }
    files_.setPrefix(network.getFilenameWithoutExtension());
    sfun_success(b);
}

void OperationModeBase::doInitializeConditions() {
    Path backup = getInitErrorDir(files_.prefix());
    if (sfun().errorSignaled())
        moveFilesToDir(files_, backup);
    else
        Posix::deleteFolder(backup);
}

void OperationModeBase::doInitializeSampleTimes() { defaultInitializeSampleTimes(*this); }

void OperationModeBase::doPreStart() {
    TvOrvo& b = sfun();
    String name;
    bool found = false;
    Error e = CommonParameterValidator(*b.parameters()).getCommon(Parameters::SOLVER_NAME, name, found);
    if (e.signaled()) {
        sfun_error(e.getText(), b);
        return;
    }
    sim_slot_.take_first_available(name);
    preStart(*this);
}

void OperationModeBase::doTerminate() {
    sfun_success(sfun());
    replaceBlock(nullptr);
    ecomps_.unload_all();
    sim_slot_.release();
}

SfunStatus preStart(OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    ConfigurationFiles const& files = mode.configFiles();
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr) return sfun_error("Gridlet/Solver service not found", b);
    bool logging = false;
    if (get<bool>(Parameters::SOLVER_LOGGING, *b.parameters(), logging, b) == STATUS_FAILURE) return STATUS_FAILURE;
    if (Gridlet::setLoggingEnabled(service, logging) == STATUS_FAILURE)
        return sfun_error("Failed to set up logging", b);
    Context context;
    if (mode.simulation_slot_context(context) == STATUS_FAILURE)
        return sfun_error("Failed to get a context in which objects can be created", b);
    Block const* block = nullptr;
    if (loadBlockIntoMode(files.block(), context, mode, block) == STATUS_FAILURE) return STATUS_FAILURE;
    Pinout const* pinout = nullptr;
    if (loadFile(files.pinout(), context, mode, pinout) == STATUS_FAILURE) return STATUS_FAILURE;
    return sfun_success(b);
}

SfunStatus defaultInitializeSampleTimes(OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    Parameters const& p = *b.parameters();
    int budget = TvOrvo::threadBudget();
    bool tuning = p.optimizeThreads;
    if (b.errorSignaled()) return sfun_success(b);
    int partitions = 0;
    if (get<int>(Parameters::PARTITION_COUNT, p, partitions, b) == STATUS_FAILURE) return STATUS_FAILURE;
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr) return sfun_error("Gridlet/Solver service not found", b);
    int threads = 0;
    if (setupThreading(service, budget, threads, b) == STATUS_FAILURE) return STATUS_FAILURE;
    Expected e = b.setupThreading(service, threads, tuning);
    if (has_failed(e)) return sfun_error(e.get_error_message(), b);
    if (Gridlet::initializeOpenMP(service) == STATUS_FAILURE) return sfun_error("Gridlet: initializeOpenMP failed", b);
    Log::info("[ORVO]Powersystem is %0", partitions > 1 ? String::format("partitioned into %0 partitions", partitions)
                                                        : String("not partitioned"));
    double step = 0.0;
    if (get<double>(Parameters::TIME_STEP, p, step, b) == STATUS_FAILURE) return STATUS_FAILURE;
    b.simulink->setSampleTime(0, step, 0.0);
    return sfun_success(b);
}

SfunStatus initializeSolver(OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    Parameters const& p = *b.parameters();
    if (!(p.timeStep > 0.0)) return sfun_error("Time-step must be strictly greater than zero.", b);
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    if (p.partitionCount < 1) return sfun_error("Number of partitions must be strictly greater than 0", b);
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    bool found = false;
    String perfOptions;
    Error e = CommonParameterValidator(p).getCommon(Parameters::PERFLOG_OPTIONS, perfOptions, found);
    if (e.signaled()) return sfun_error(e.getText(), b);
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    String network = mode.configFiles().prefix();
    Block* block = mode.block();
    if (block != nullptr &&
        !block->initialize_solver(p.timeStep, p.partitionCount, p.exportAdmittance ? ISolver::EXPORTON : ISolver::EXPORTOFF,
                                  network, p.perflogEnabled, perfOptions))
        return sfun_error("Cannot initialize power system.\nPlease check previous logs for more informations on the error.",
                          b);
    return sfun_success(b);
}

// ---------------------------------------------------------------------------------------------
// Loading

OperationModeBase* FileLoader::operation_mode = nullptr;
Error FileLoader::error;

namespace {

template <class T>
struct Traits;

template <>
struct Traits<Block> {
    static Error const& error() {
        static Error const e(String("Cannot load block"));
        return e;
    }
    static Status preload(OperationModeBase&) { return STATUS_SUCCESS; }
    static Status postload(OperationModeBase&, Block const*) { return STATUS_SUCCESS; }
};

template <>
struct Traits<Pinout> {
    static Error const& error() {
        static Error const e(String("Cannot load pinout"));
        return e;
    }
    static Status preload(OperationModeBase& mode) {
        if (mode.block() == nullptr)
            return Log::report(STATUS_FAILURE, "[ORVO]Cannot load the pinout: no block was loaded before it");
        return STATUS_SUCCESS;
    }
    static Status postload(OperationModeBase&, Pinout const*) { return STATUS_SUCCESS; }
};

template <>
struct Traits<ISolver> {
    static Error const& error() {
        static Error const e(String("Cannot load solver and powersystem. This is likely caused by an incorrect "
                                    "parameter in the network file."));
        return e;
    }
    static Status preload(OperationModeBase& mode) {
        Block* block = mode.block();
        if (block == nullptr)
            return Log::report(STATUS_FAILURE, "[ORVO]Cannot load the solver: no block was loaded before it");
        if (block->solver.get() != nullptr)
            return Log::report(STATUS_FAILURE, "[ORVO]Cannot load the solver: the block already holds one");
        return STATUS_SUCCESS;
    }
    static Status postload(OperationModeBase& mode, ISolver const* item) {
        Block* block = mode.block();
        if (block == nullptr)
            return Log::report(STATUS_FAILURE, "[ORVO]Cannot load the solver: no block was loaded before it");
        if (item != block->solver.get())
            return Log::report(STATUS_FAILURE,
                               "[ORVO]Cannot load the solver: the solver file's object is not the one the block names");
        return STATUS_SUCCESS;
    }
};

void deleteObject(Object const* o) {
    if (o != nullptr) o->getDescriptor()->deleteInstance(const_cast<Object*>(o));
}

}  // namespace

// Why a file the block reads cannot be read as one ("" when it can): only a regular file of at
// most `limit` bytes is opened, so that a FIFO, a device such as /dev/zero, a folder or a huge
// file fails at once instead of blocking, never ending or exhausting memory.
static String unreadableReason(Path const& path, long long limit) {
    struct stat st;
    if (::stat(path.get(), &st) != 0) return String::format("%0 cannot be read", path);
    if (!S_ISREG(st.st_mode))
        return String::format("%0 is not a regular file (a folder, device or pipe)", path);
    if (static_cast<long long>(st.st_size) > limit)
        return String::format("%0 holds %1 bytes, more than the %2 such a file may hold", path,
                              static_cast<long long>(st.st_size), limit);
    return String();
}

FileLoader::FileLoader(Context const& c) : context(c) { context.register_descriptor_callback(&onMissingDescriptor); }

Path FileLoader::resolve(Path const& file) {
    if (Posix::fileExists(file)) return file;
    Path folder;
    Posix::getProcessModulePath(folder);
    String joined = folder;
    if (joined.isEmpty() || file.beginsWith('/')) {
        while (joined.endsWith('/')) joined = joined.left(joined.getCount() - 1);
    } else if (!joined.endsWith('/')) {
        joined += '/';
    }
    return Path(joined + file);
}

template <class T>
T const* FileLoader::load(ConfigurationFiles::FileInfo<T> const& file) {
    error.reset();
    Path candidate = resolve(file.path);
    if (!Posix::fileExists(candidate)) {
        error.setText(String::format(
            "%0 was not found : check messages in the console to see why the file was not generated", candidate));
        error.signal();
        return nullptr;
    }
    if (Traits<T>::preload(*operation_mode) == STATUS_FAILURE) {
        error.setText(String::format("Pre-load check failed for %0", candidate));
        error.signal();
        return nullptr;
    }
    String unreadable = unreadableReason(candidate, MAX_FILE_BYTES);
    if (!unreadable.isEmpty()) {
        error.setText(unreadable);
        error.signal();
        return nullptr;
    }
    context.setFileName(candidate);
    InstanceTranslator<Object> translator(&context);
    TextDecoder decoder(&translator);
    Status parsed = decoder.parse(candidate);
    Object* top = parsed == STATUS_FAILURE ? nullptr : translator.created;
    T const* item = top ? static_cast<T const*>(top->getAsObject(T::getClassDescriptor())) : nullptr;
    if (item == nullptr) {
        error = Traits<T>::error();
        // Which file and where, so a bad file is found without reading the whole log.
        if (parsed == STATUS_FAILURE)
            error.setText(String::format("%0\n%1: decoding failed at line %2", error.getText(), candidate,
                                         static_cast<unsigned long long>(decoder.currentLine)));
        else
            error.setText(String::format("%0\n%1: the top-level object is not a %2", error.getText(), candidate,
                                         T::getClassDescriptor()->getClassName()));
        if (top != nullptr) deleteObject(top);  // a root of the wrong type is not left in the slot
        return nullptr;
    }
    if (Traits<T>::postload(*operation_mode, item) == STATUS_FAILURE) {
        error.setText(String("Post-load check failed for ") + candidate);
        error.signal();
        deleteObject(item);
        return nullptr;
    }
    return item;
}

template <class T>
SfunStatus loadFile(ConfigurationFiles::FileInfo<T> const& file, Context const& context, OperationModeBase& mode,
                    T const*& item) {
    item = nullptr;
    FileLoader::operation_mode = &mode;
    FileLoader loader(context);
    T const* loaded = loader.template load<T>(file);
    if (loaded == nullptr) return sfun_error(FileLoader::error.getText(), mode.sfun());
    item = loaded;
    return sfun_success(mode.sfun());
}

template SfunStatus loadFile<Pinout>(ConfigurationFiles::FileInfo<Pinout> const&, Context const&, OperationModeBase&,
                                     Pinout const*&);
template SfunStatus loadFile<ISolver>(ConfigurationFiles::FileInfo<ISolver> const&, Context const&,
                                      OperationModeBase&, ISolver const*&);

SfunStatus loadBlockIntoMode(ConfigurationFiles::FileInfo<Block> const& file, Context const& context,
                             OperationModeBase& mode, Block const*& block) {
    block = nullptr;
    FileLoader::operation_mode = &mode;
    FileLoader loader(context);
    Block const* loaded = loader.load<Block>(file);
    SfunStatus status =
        loaded == nullptr ? sfun_error(FileLoader::error.getText(), mode.sfun()) : sfun_success(mode.sfun());
    if (status == STATUS_FAILURE) {
        deleteObject(loaded);
        return STATUS_FAILURE;
    }
    Block* editable = static_cast<Block*>(loaded->edit()->editAsObject(Block::getClassDescriptor()));
    if (editable == nullptr) {
        deleteObject(loaded);
        return sfun_error("Unable to transfer block ownership", mode.sfun());
    }
    mode.replaceBlock(editable);
    block = editable;
    return sfun_success(mode.sfun());
}

// ---------------------------------------------------------------------------------------------
// External components

String FileLoader::slotify_gridlet_descriptor_name(String const& typeName) {
    Object const* s = operation_mode ? operation_mode->slot().get().get() : nullptr;
    if (s == nullptr) return typeName;
    int cut = typeName.findIndexOfLast(String("::"));
    String component = cut >= 0 ? typeName.mid(cut + 2) : typeName;
    return String::format("Gridlet::%0::%1", s->getName().getShortName(), component);
}

namespace {
Status loadComponent(bool fmu, String const& typeName, Descriptor const*& descriptor, String* errorText) {
    char const* kind = fmu ? "FMU" : "C-API";
    descriptor = nullptr;
    OperationModeBase* mode = FileLoader::operation_mode;
    if (mode == nullptr || mode->sfun().parameters() == nullptr)
        return Log::report(STATUS_FAILURE, String::format("[ORVO]Cannot load the %0 component '%1': the block has no "
                                                          "parameters to say where it is",
                                                          kind, typeName));
    Path folder;
    Posix::getCurrentFolder(folder);
    if (!Posix::isFolder(folder)) {
        FileLoader::error.setText(String::format(fmu ? "While searching for component '%0':\nFMU path is not a folder : %1"
                                                     : "While searching for component '%0':\nCAPI path is not a folder : %1",
                                                 typeName, folder));
        FileLoader::error.signal();
        return STATUS_FAILURE;
    }
    int cut = typeName.findIndexOfLast(String("::"));
    String component = cut >= 0 ? typeName.mid(cut + 2) : typeName;
    String qualified = FileLoader::slotify_gridlet_descriptor_name(typeName);
    if (Descriptor const* known = Descriptors::get(qualified)) {
        descriptor = known;
        return STATUS_SUCCESS;
    }
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr) {
        FileLoader::error.setText(
            String::format("While searching for component '%0':\nUnable to find ORVO Solver service", typeName));
        FileLoader::error.signal();
        return STATUS_FAILURE;
    }
    Path extPinout = mode->configFiles().ecomp_pinout();
    String compname;
    Status s;
    if (fmu) {
        s = Gridlet::loadFMUComponent(service, folder, component, extPinout, mode->slot().get(), &compname, errorText);
    } else {
        String prefix;
        bool found = false;
        Error e = CommonParameterValidator(*mode->sfun().parameters()).getCommon(Parameters::CAPI_PREFIX, prefix, found);
        if (e.signaled()) {
            FileLoader::error = e;
            return STATUS_FAILURE;
        }
        s = Gridlet::loadCAPIComponent(service, folder, component, prefix, extPinout, mode->slot().get(), &compname,
                                       errorText);
    }
    if (s == STATUS_FAILURE) return STATUS_FAILURE;
    if (compname.isEmpty())
        return Log::report(STATUS_FAILURE, String::format("[ORVO]Cannot load the %0 component '%1': the solver "
                                                          "service loaded it but registered no class for it",
                                                          kind, typeName));
    descriptor = Descriptors::get(compname);
    if (descriptor == nullptr)
        return Log::report(STATUS_FAILURE, String::format("[ORVO]Cannot load the %0 component '%1': its class %2 "
                                                          "is not known after loading",
                                                          kind, typeName, compname));
    mode->ecomps().append(compname);
    return STATUS_SUCCESS;
}
}  // namespace

Status FileLoader::loadFMU(String const& t, Descriptor const*& d, String* e) { return loadComponent(true, t, d, e); }
Status FileLoader::loadCAPI(String const& t, Descriptor const*& d, String* e) { return loadComponent(false, t, d, e); }

Status FileLoader::onMissingDescriptor(String const& typeName, Descriptor const*& descriptor) {
    descriptor = nullptr;
    if (operation_mode == nullptr || operation_mode->sfun().parameters() == nullptr)
        return Log::report(STATUS_FAILURE, String::format("[ORVO]Unknown type '%0' in a network file, and no block "
                                                          "parameters to look for it as a component",
                                                          typeName));
    String fmuError, capiError;
    Status s = loadFMU(typeName, descriptor, &fmuError);
    if (s == STATUS_FAILURE) s = loadCAPI(typeName, descriptor, &capiError);
    if (s == STATUS_FAILURE) {
        Log::error("[ORVO]%0", fmuError);
        Log::error("[ORVO]%0", capiError);
        return STATUS_SUCCESS;
    }
    if (descriptor == nullptr)
        return Log::report(STATUS_FAILURE,
                           String::format("[ORVO]Unknown type '%0': it was loaded as a component but gave no class", typeName));
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Simulation

namespace {
// Every pin names a solver field and every port entry fits the port the model bound: checked
// once at start, so a bad pinout fails the start instead of the first step (or worse, writing
// past a port buffer).
SfunStatus checkPins(OperationModeBase& mode, Block& block) {
    Pinout const* p = block.pinout.get();
    if (p == nullptr) return STATUS_SUCCESS;
    Simulink* s = mode.sfun().simulink;
    String file = FileLoader::resolve(mode.configFiles().pinout().path);
    for (int dir = 0; dir < 2; ++dir) {
        List<Pins> const& list = dir == 0 ? p->incoming : p->outgoing;
        char const* kind = dir == 0 ? "input" : "output";
        for (int i = 0; i < list.getCount(); ++i) {
            List<Pin> const& pins = list[i].getPins();
            int width = dir == 0 ? s->getInputPortWidth(i) : s->getOutputPortWidth(i);
            bool bound = dir == 0 ? s->getInputPort(i) != nullptr : s->getOutputPort(i) != nullptr;
            if (pins.getCount() > 0 && (!bound || pins.getCount() > width))
                return sfun_error(String::format("%0: %1 port %2 has %3 pins but the model gives it %4 elements", file,
                                                 kind, i, pins.getCount(), bound ? width : 0),
                                  mode.sfun());
            for (int j = 0; j < pins.getCount(); ++j)
                if (!pins[j].isValid())
                    return sfun_error(String::format("%0: pin %1 of %2 port %3: data path '%4' names no field of the "
                                                     "solver",
                                                     file, j, kind, i, pins[j].getPath()),
                                      mode.sfun());
        }
    }
    return STATUS_SUCCESS;
}
}  // namespace

SfunStatus simulationStart(ConfigurationFiles::FileInfo<ISolver> const& file, OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    String model = b.modelname();
    if (mode.block() == nullptr)
        return sfun_error(String::format("Block loaded from %0_block.tavo not found : this is likely caused by multiple "
                                         "solver blocks referencing the same excel file.",
                                         mode.configFiles().prefix().isEmpty() ? model : mode.configFiles().prefix()),
                          b);
    getServiceFromRoot(Gridlet::kServiceName);
    Context context;
    if (mode.simulation_slot_context(context) == STATUS_FAILURE)
        return sfun_error("Failed to get a context in which objects can be created", b);
    ISolver const* solver = nullptr;
    if (loadFile(file, context, mode, solver) == STATUS_FAILURE) return STATUS_FAILURE;
    if (initializeSolver(mode) == STATUS_FAILURE) return STATUS_FAILURE;
    if (mode.block()->start() == STATUS_FAILURE)
        return sfun_error("could not start Gridlet simulation.\nPlease check earlier logs to see what is the problem.", b);
    if (checkPins(mode, *mode.block()) == STATUS_FAILURE) return STATUS_FAILURE;
    return sfun_success(b);
}

void simulationOutput(OperationModeBase& mode, unsigned long long& steps) {
    TvOrvo& b = mode.sfun();
    unsigned long long n = steps;
    if (sfun_success(b) == STATUS_FAILURE) return;
    if (Block* block = mode.block()) {
        if (block->output(b.simulink) == STATUS_FAILURE) {
            double t = static_cast<double>(n) * b.parameters()->timeStep;
            sfun_error(String::format("Runtime problem detected at t=%0s", t), b);
            return;
        }
    }
    if (b.parameters()->solverLogging) Log::info("[ORVO] -------------- END OF STEP %0 --------------", n);
    if (sfun_success(b) == STATUS_FAILURE) return;
    ++steps;
}

void SimulationStrategy::doStart(OperationModeBase& mode) {
    if (simulationStart(mode.configFiles().solver(), mode) != STATUS_FAILURE) steps_ = 0;
}

void PFAndSimStrategy::doStart(OperationModeBase& mode) {
    actions_.actionSkipped("Power-flow computation", "Power-flow has been computed during model compilation");
    actions_.startAction("Dynamic Simulation");
    if (simulationStart(mode.configFiles().solver_powerflow(), mode) != STATUS_FAILURE) steps_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Power flow

namespace {
Path resultsFolder(OperationModeBase& mode) { return getPowerflowDir(mode.configFiles().prefix()); }

// The whole line is one base-10 integer.
bool lineToInt(String const& line, long& value) {
    if (line.isEmpty()) return false;
    char* end = nullptr;
    value = std::strtol(line.get(), &end, 10);
    return end != line.get() && *end == '\0';
}

// Splits a small text file into lines (without their "\n").
bool readLines(Path const& path, List<String>& lines) {
    // The cache holds five short lines.
    String unreadable = unreadableReason(path, 4096);
    if (!unreadable.isEmpty()) {
        Log::warning("[ORVO]%0", unreadable);
        return false;
    }
    File f;
    if (f.open(path, File::Mode::READ) == STATUS_FAILURE) return false;
    String current;
    bool pending = false;
    char buffer[512];
    U32 got = 0;
    while (f.read(buffer, sizeof buffer, got) != STATUS_FAILURE && got > 0) {
        for (U32 i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                lines.pushBackItem(current);
                current.setEmpty();
                pending = false;
            } else {
                current += buffer[i];
                pending = true;
            }
        }
    }
    f.close();
    if (pending) lines.pushBackItem(current);
    return true;
}
}  // namespace

SfunStatus getPowerFlowSetup(Phasor::PowerFlow::Setup& setup, OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    Parameters const& p = *b.parameters();
    setup = Phasor::PowerFlow::Setup();
    setup.maxIteration = p.pfMaxIterations;
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    setup.tolerance = p.pfTolerance;
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    setup.flatStart = p.pfFlatStart;
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    setup.smartStart = p.pfSmartStart;
    return sfun_success(b);
}

bool hasExistingPowerFlowResults(Phasor::PowerFlow::Setup& setup, bool& converged, bool& exported,
                                 OperationModeBase& mode) {
    exported = Posix::isFolder(resultsFolder(mode));
    Path cache = mode.configFiles().powerflow_config();
    if (!Posix::fileExists(cache)) {
        Log::warning("[ORVO]Powerflow config file %0 doesn't exist", cache);
        return false;
    }
    List<String> lines;
    readLines(cache, lines);
    static char const* const what[] = {"spec max iteration", "spec tolerance", "spec flat start", "spec smart start",
                                       "result converged"};
    for (int i = 0; i < 5; ++i) {
        if (i >= lines.getCount()) {
            Log::info("[ORVO]wrong format for %0: line %1 is missing", cache, i);
            return false;
        }
        String const& line = lines[i];
        bool ok;
        long v = 0;
        if (i == 1) {
            char* end = nullptr;
            double d = line.isEmpty() ? 0.0 : std::strtod(line.get(), &end);
            ok = !line.isEmpty() && end != line.get() && *end == '\0';
            if (ok) setup.tolerance = d;
        } else {
            ok = lineToInt(line, v);
            if (ok) {
                if (i == 0) setup.maxIteration = static_cast<I32>(v);
                if (i == 2) setup.flatStart = v != 0;
                if (i == 3) setup.smartStart = v != 0;
                if (i == 4) converged = v != 0;
            }
        }
        if (!ok) {
            Log::info(i == 1 ? "[ORVO]wrong format for %0: %1 (%2) is not a double"
                             : "[ORVO]wrong format for %0: %1 (%2) is not an integer",
                      cache, line, what[i]);
            return false;
        }
    }
    if (converged && !Posix::fileExists(mode.configFiles().solver_powerflow().path)) return false;
    return true;
}

SfunStatus savePowerFlowConfig(Phasor::PowerFlow::Setup const& setup, bool converged, OperationModeBase& mode) {
    File file;
    if (file.open(mode.configFiles().powerflow_config(), File::Mode::OVERWRITE) == STATUS_FAILURE)
        return sfun_error("savePowerFlowConfig: Could not open file", mode.sfun());
    // %.17g reads back exactly through strtod.
    char tolerance[64];
    std::snprintf(tolerance, sizeof tolerance, "%.17g", setup.tolerance);
    file.writeText(String::format("%0\n%1\n%2\n%3\n%4\n", setup.maxIteration, String(tolerance),
                                  setup.flatStart ? 1 : 0, setup.smartStart ? 1 : 0, converged ? 1 : 0));
    file.flush();
    file.close();
    return sfun_success(mode.sfun());
}

SfunStatus removeExistingPowerFlowResults(OperationModeBase& mode) {
    Path folder = resultsFolder(mode);
    if (Posix::isFolder(folder)) {
        Posix::deleteFolder(folder);
        if (Posix::fileExists(folder)) return sfun_error(String("could not delete folder ") + folder, mode.sfun());
    }
    Path solved = mode.configFiles().solver_powerflow().path;
    if (Posix::fileExists(solved) && Posix::deleteFile(solved) == STATUS_FAILURE)
        return sfun_error(String("could not delete file ") + solved, mode.sfun());
    return sfun_success(mode.sfun());
}

SfunStatus powerflowStart(OperationModeBase& mode, ActionLogging& actions) {
    TvOrvo& b = mode.sfun();
    bool exportResults = false;
    if (get<bool>(Parameters::PF_EXPORT_RESULTS, *b.parameters(), exportResults, b) == STATUS_FAILURE)
        return STATUS_FAILURE;
    Phasor::PowerFlow::Setup cached, current;
    bool cachedConverged = false, exported = false;
    if (hasExistingPowerFlowResults(cached, cachedConverged, exported, mode)) {
        if (getPowerFlowSetup(current, mode) == STATUS_FAILURE) return STATUS_FAILURE;
        bool recompute = true;
        if (current != cached)
            Log::info("[ORVO]Power-flow will be recomputed because some inputs changed");
        else if (exportResults && !exported)
            Log::info("[ORVO]Power-flow will be recomputed to export the results");
        else
            recompute = false;
        if (!recompute) {
            actions.startAction(String::format(
                "[Skipped] %0\n       reason: %1", "Power-flow computation",
                exportResults ? "inputs didn't change and results are already exported" : "inputs didn't change"));
            actions.actionSuccessful();
            if (!cachedConverged) return sfun_error("Power-flow didn't converge", b);
            return sfun_success(b);
        }
    }
    if (removeExistingPowerFlowResults(mode) == STATUS_FAILURE) return STATUS_FAILURE;
    getServiceFromRoot(Gridlet::kServiceName);
    Context context;
    if (mode.simulation_slot_context(context) == STATUS_FAILURE)
        return sfun_error("Failed to get a context in which objects can be created", b);
    ISolver const* loaded = nullptr;
    if (loadFile(mode.configFiles().solver(), context, mode, loaded) == STATUS_FAILURE) return STATUS_FAILURE;
    ISolver* solver = static_cast<ISolver*>(loaded->edit());
    if (initializeSolver(mode) == STATUS_FAILURE) return STATUS_FAILURE;
    if (getPowerFlowSetup(current, mode) == STATUS_FAILURE) return STATUS_FAILURE;
    actions.startAction("Power-flow preparation");
    Phasor::PowerFlow::Error code = Phasor::PowerFlow::NoError;
    if (solver->preparePowerFlow(code) == STATUS_FAILURE) return sfun_error("Power-flow preparation failed", b);
    if (code != Phasor::PowerFlow::NoError)
        return sfun_error(
            String::format("Power-flow can't run on your model %0 (see logs above)", mode.configFiles().prefix()), b);
    actions.actionSuccessful();
    actions.startAction("Power-flow computation");
    PerformanceCounter::initialize();
    U64 begin = PerformanceCounter::getCurrent();
    if (solver->solvePowerFlow(current) == STATUS_FAILURE) return sfun_error("Power-flow failed", b);
    U64 end = PerformanceCounter::getCurrent();
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%.6f", static_cast<double>(PerformanceCounter::getDelta(begin, end)) / 1e9);
    Log::info("[ORVO][Power-flow] Elapsed time is %0 seconds.", String(elapsed));
    if (savePowerFlowConfig(current, true, mode) == STATUS_FAILURE) return STATUS_FAILURE;
    actions.actionSuccessful();
    if (exportResults) {
        actions.startAction("Power-flow export");
        Path folder = resultsFolder(mode);
        actions.startAction(String("Generating csv files in ") + folder);
        if (solver->writePowerFlowResult(folder) == STATUS_FAILURE)
            return sfun_error("Error while exporting power-flow results", b);
        actions.actionSuccessful();
        actions.startAction(String::format("[Skipped] %0\n       reason: %1", "Merging csv files",
                                           "SIMULINK_RT was not defined at compile time"));
        actions.actionSuccessful();
        actions.actionSuccessful();
    }
    if (solver->saveTo(mode.configFiles().solver_powerflow().path, &context) == STATUS_FAILURE)
        return sfun_error("solver save error", b);
    return sfun_success(b);
}

}  // namespace SFun
}  // namespace Orvo
