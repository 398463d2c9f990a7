// Writes the model folder's phasor network files, one set per network file prefix that the
// partitions' phasor blocks name:
//   "dOVU14Pins_ELV" (master sm_14): inputs P (MW), Q (Mvar); eight scalar outputs;
//   "LV_CP_pf" (slaves lv1, lv2, lv4, lv6, lv7, lv8 and four blocks of lv3): inputs source
//       voltages (3 magnitudes V, 3 angles deg) and source impedance (3 R, 3 X ohm); outputs
//       55, 6, 6, 6, 6, 55, 55;
//   "LV_CP_pf_DG" (lv3 B51): as "LV_CP_pf" plus five unit currents (5 magnitudes A, 5 angles
//       deg) and outputs 7 and 8 (unit bus voltage magnitudes V and angles deg).
// Each set: "<prefix>_block.tavo" (the Block naming its solver and pinout), "<prefix>_pinout.tavo"
// (one pin per port element, in port order, naming a solver field), "<prefix>_solver.tavo" and
// "<prefix>_solver_powerflow.tavo" (the network; it is linear, so the solved power flow is the
// network itself). The files are written with the block layer's own classes, so they hold
// exactly the fields its loader reads. Usage: generate_networks <output folder> <sparse solver folder>; every
// network is started and solved once at its defaults before it is written.
#include <cmath>
#include <cstdio>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/Settings.h"
#include "platform/solver_service/GridletNetwork.h"
#include "simulink/Block.h"
#include "simulink/Pinout.h"
#include "system/List.h"
#include "system/Posix.h"

namespace {

double const SQRT3 = std::sqrt(3.0);
// The master's base: 11 kV, 1 MVA (base current 52.486 A); the slaves' source defaults (their
// low-voltage networks' sources until the master's values take over).
double const V_BASE = 11000.0;
double const I_BASE = 1e6 / (SQRT3 * V_BASE);
double const E_DEFAULT = 6374.144710164235;
double const ANGLE_DEFAULT = 0.2645245657802096;
double const R_DEFAULT = 3.86;
double const X_DEFAULT = 11.34;

void add(List<double>& table, std::initializer_list<double> row)
{
    for (double v : row) table.pushBackItem(v);
}

// Ports of a network: input widths and, per output port, the probes that fill it.
struct Ports {
    List<int> inputs;
    List<int> outputs;
};

// The master's feeder: the upstream source behind its impedance, a line, and the partition's
// aggregate load, a constant admittance set each step from the inputs P (MW) and Q (Mvar). Everything
// is per phase, as at the slaves. The feeder is stiff enough for the load it carries: source and
// line add up to 0.386 + j1.134 ohm (0.0032 + j0.0094 pu on 11 kV, 1 MVA) behind the slaves' default
// 6374.14 V at 0.2645 degrees, so that the load bus sits near 0.976 pu at the default 3.5 MW +
// 1.8 Mvar and moves by a fraction of a per cent when the slaves' sums take over at 1.5 s. The
// outputs are what the master's arithmetic takes for the Thevenin equivalent seen by the load, in
// its own per-unit scaling (11 kV, 1 MVA, 121 ohm; it takes the voltage as line-to-line and divides
// the product of impedance and current by sqrt 3): out 0-1 the driving-point impedance at the load
// bus over 121, out 2-3 the load current times sqrt 3 over the base current, out 4-5 the load
// voltage, out 6-7 conj(Y) / |V|^2 of the load, scaled so that the master's 0.01 m^2
// (out 6 - j out 7) is the load's admittance times 121. The master then recovers z = source +
// line impedance and e = the source EMF exactly, at any load: from the switch on, the slaves see
// the feeder's own source.
void master(GridletNetwork& n, Ports& ports)
{
    double const rSource = 0.286, xSource = 0.934, rLine = 0.1, xLine = 0.2;
    n.busCount = 2;
    n.inputCount = 2;
    add(n.sources, {1, -1, -1, E_DEFAULT, ANGLE_DEFAULT, rSource, xSource});
    add(n.branches, {1, 2, rLine, xLine, 1});
    add(n.loads, {2, 3.5e6, 1.8e6, V_BASE / SQRT3, 0, 1, 1e6});
    using K = GridletNetwork;
    double zScale = 1.0 / 121.0, yScale = 121.0 * V_BASE * V_BASE / 0.03;
    add(n.probes, {K::DRIVING_POINT_REAL, 2, 0, zScale});
    add(n.probes, {K::DRIVING_POINT_IMAGINARY, 2, 0, zScale});
    add(n.probes, {K::LOAD_CURRENT_MAGNITUDE, 0, 0, SQRT3 / I_BASE});
    add(n.probes, {K::LOAD_CURRENT_ANGLE, 0, 0, 1});
    add(n.probes, {K::BUS_MAGNITUDE, 2, 0, SQRT3 / V_BASE});
    add(n.probes, {K::BUS_ANGLE, 2, 0, 1});
    add(n.probes, {K::LOAD_ADMITTANCE_REAL, 0, 0, yScale});
    add(n.probes, {K::LOAD_ADMITTANCE_IMAGINARY, 0, 0, yScale});
    ports.inputs = List<int>();
    ports.inputs.pushBackItem(1);
    ports.inputs.pushBackItem(1);
    for (int i = 0; i < 8; ++i) ports.outputs.pushBackItem(1);
}

// A low-voltage network: the medium-voltage connection (bus 1, the source from inputs 0-11),
// an 11 kV / 208 V 500 kVA transformer to the busbar (bus 2) and three radial feeders of 18
// buses each (buses 3-56) with a constant-admittance load on every feeder bus, about 0.1 MW and
// 0.051 Mvar in all. With units, five balanced current injections on feeder buses.
int const FEEDERS = 3, FEEDER_BUSES = 18;
int feederBus(int feeder, int j) { return 2 + feeder * FEEDER_BUSES + j; }
int const UNIT_BUSES[5] = {feederBus(0, 6), feederBus(0, 12), feederBus(0, 18), feederBus(1, 8), feederBus(1, 16)};

void lowVoltage(GridletNetwork& n, Ports& ports, bool units)
{
    double const vLow = 208.0, sTransformer = 500e3;
    double zBase = vLow * vLow / sTransformer, uk = 0.04, xr = 4.0;
    double zt = uk * zBase, rt = zt / std::sqrt(1 + xr * xr), xt = rt * xr;
    n.busCount = 2 + FEEDERS * FEEDER_BUSES;
    n.inputCount = units ? 22 : 12;
    add(n.sources, {1, 0, 6, E_DEFAULT, ANGLE_DEFAULT, R_DEFAULT, X_DEFAULT});
    add(n.branches, {1, 2, rt, xt, V_BASE / vLow});
    double pLoad = 0.1e6 / (FEEDERS * FEEDER_BUSES), qLoad = pLoad * 1.8 / 3.5;
    for (int f = 0; f < FEEDERS; ++f)
        for (int j = 1; j <= FEEDER_BUSES; ++j) {
            add(n.branches, {static_cast<double>(j == 1 ? 2 : feederBus(f, j - 1)), static_cast<double>(feederBus(f, j)), 0.004, 0.0025, 1});
            add(n.loads, {static_cast<double>(feederBus(f, j)), pLoad, qLoad, vLow / SQRT3, -1, -1, 1});
        }
    using K = GridletNetwork;
    auto busPhase = [&n](int phase) {
        for (int b = 2; b <= 56; ++b) add(n.probes, {K::BUS_MAGNITUDE, static_cast<double>(b), static_cast<double>(phase), 1});
    };
    auto sixOf = [&n](int magnitude, int angle, int element) {
        for (int p = 0; p < 3; ++p) add(n.probes, {static_cast<double>(magnitude), static_cast<double>(element), static_cast<double>(p), 1});
        for (int p = 0; p < 3; ++p) add(n.probes, {static_cast<double>(angle), static_cast<double>(element), static_cast<double>(p), 1});
    };
    busPhase(0);                                                                   // out 0: phase a, buses 2-56 (V)
    sixOf(K::BUS_MAGNITUDE, K::BUS_ANGLE, 1);                                      // out 1: connection voltage
    sixOf(K::SOURCE_CURRENT_MAGNITUDE, K::SOURCE_CURRENT_ANGLE, 0);                // out 2: current drawn (A)
    sixOf(K::BUS_MAGNITUDE, K::BUS_ANGLE, 2);                                      // out 3: busbar voltage
    sixOf(K::BRANCH_CURRENT_MAGNITUDE, K::BRANCH_CURRENT_ANGLE, 0);                // out 4: transformer current
    busPhase(1);                                                                   // out 5, 6: phases b, c
    busPhase(2);
    for (int w : {6, 6}) ports.inputs.pushBackItem(w);
    for (int w : {55, 6, 6, 6, 6, 55, 55}) ports.outputs.pushBackItem(w);
    if (!units) return;
    for (int k = 0; k < 5; ++k) add(n.injections, {static_cast<double>(UNIT_BUSES[k]), 12.0 + k, 17.0 + k});
    for (int k = 0; k < 5; ++k) add(n.probes, {K::BUS_MAGNITUDE, static_cast<double>(UNIT_BUSES[k]), 0, 1});  // out 7
    for (int k = 0; k < 5; ++k) add(n.probes, {K::BUS_ANGLE, static_cast<double>(UNIT_BUSES[k]), 0, 1});      // out 8
    for (int w : {5, 5}) ports.inputs.pushBackItem(w);
    for (int w : {5, 5}) ports.outputs.pushBackItem(w);
}

List<Pins> pinsFor(List<int> const& widths, char prefix)
{
    List<Pins> ports;
    int next = 0;
    for (int i = 0; i < widths.getCount(); ++i) {
        Pins port;
        for (int j = 0; j < widths[i]; ++j) {
            Pin pin;
            pin.setPath(String::format("%0%1", prefix, next++));
            port.getPins().pushBackItem(pin);
        }
        ports.pushBackItem(port);
    }
    return ports;
}

Status save(Object* object, String const& folder, String const& file, Context& context)
{
    Serializer serializer;
    serializer.setFormat(String("text"));
    // The block names its pinout and solver; their own files hold them.
    serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
    Path path(String::format("%0/%1", folder, file));
    Status s = serializer.save(Instance(object, object->getDescriptor()), path, &context);
    if (s == STATUS_FAILURE) std::fprintf(stderr, "generate_networks: cannot write %s\n", path.getBegin());
    return s;
}

// The four files of one prefix, written with the block layer's own classes in the context of a
// slot-like parent, so that the names they hold are relative ("block", "pinout", "solver").
Status writeSet(String const& folder, String const& prefix, void (*build)(GridletNetwork&, Ports&, bool), bool units)
{
    Objects slot(String("slot"));
    Context context(&slot);
    // The block owns its solver and pinout once linked: deleting it deletes them.
    GridletNetwork* solver = new GridletNetwork();
    Pinout* pinout = new Pinout();
    Block* block = new Block();
    Ports ports;
    build(*solver, ports, units);
    solver->addToRoot(&slot, Name("slot/solver"));
    pinout->addToRoot(&slot, Name("slot/pinout"));
    block->addToRoot(&slot, Name("slot/block"));
    pinout->incoming = pinsFor(ports.inputs, 'u');
    pinout->outgoing = pinsFor(ports.outputs, 'y');
    block->pinout = pinout;
    block->solver = static_cast<ISolver*>(solver);
    int outputs = 0;
    for (int i = 0; i < ports.outputs.getCount(); ++i) outputs += ports.outputs[i];
    // Refuse to write a network the solver would refuse or could not solve.
    Status s = STATUS_SUCCESS;
    if (solver->prepare(0.01) == STATUS_FAILURE || solver->start() == STATUS_FAILURE ||
        solver->solvePowerFlow(Phasor::PowerFlow::Setup()) == STATUS_FAILURE ||
        solver->getOutputCount() != outputs) {
        std::fprintf(stderr, "generate_networks: network %s is not solvable\n", prefix.getBegin());
        s = STATUS_FAILURE;
    }
    if (s == STATUS_SUCCESS && save(block, folder, prefix + "_block.tavo", context) == STATUS_FAILURE) s = STATUS_FAILURE;
    if (s == STATUS_SUCCESS && save(pinout, folder, prefix + "_pinout.tavo", context) == STATUS_FAILURE) s = STATUS_FAILURE;
    if (s == STATUS_SUCCESS && save(solver, folder, prefix + "_solver.tavo", context) == STATUS_FAILURE) s = STATUS_FAILURE;
    if (s == STATUS_SUCCESS && save(solver, folder, prefix + "_solver_powerflow.tavo", context) == STATUS_FAILURE) s = STATUS_FAILURE;
    block->getDescriptor()->deleteInstance(block);
    return s;
}

void masterBuild(GridletNetwork& n, Ports& p, bool) { master(n, p); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: generate_networks <output folder> <sparse solver folder>\n");
        return 2;
    }
    // Every network is started and solved once at its defaults before it is written: the sparse
    // solver's folder is the module folder that System::initialize publishes.
    settings()->libraryPath = Path(argv[2]);
    if (System::initialize() == STATUS_FAILURE) return 1;
    String folder(argv[1]);
    if (Posix::createDirectory(Path(folder)) == STATUS_FAILURE) {
        std::fprintf(stderr, "generate_networks: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = writeSet(folder, "dOVU14Pins_ELV", masterBuild, false) == STATUS_SUCCESS;
    ok = writeSet(folder, "LV_CP_pf", lowVoltage, false) == STATUS_SUCCESS && ok;
    ok = writeSet(folder, "LV_CP_pf_DG", lowVoltage, true) == STATUS_SUCCESS && ok;
    return ok ? 0 : 1;
}
