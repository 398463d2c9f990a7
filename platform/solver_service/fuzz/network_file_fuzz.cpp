// libFuzzer target: a network file from outside, as the solver service's slot reads it (the text
// object format into a context that knows the solver class), then, when it yields a network,
// checked, started and stepped with inputs taken from the tail of the input. Whatever the bytes,
// every call ends with success or a refusal: no crash, no read out of bounds, no unbounded
// allocation, no leak (the decoded objects are deleted after each run).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "platform/solver_service/GridletNetwork.h"
#include "system/Log.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"

namespace {

void setUpOnce() {
    static bool done = [] {
        Log::disable(String("console"), String("*"), 0xffff);
        settings()->libraryPath = Path(TAVO_FUZZ_KLU_DIR);
        System::initialize();
        GridletNetwork::getClassDescriptor();
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    setUpOnce();
    Objects slot(String("fuzzslot"));
    Context context(&slot);
    InstanceTranslator<Object> translator(&context);
    MemoryStream stream;
    {
        Writer writer(&stream);
        writer.writeItems(reinterpret_cast<char const*>(data), static_cast<int>(size));
        writer.flushBuffer();
    }
    Status parsed = Decoder::parse(static_cast<StreamProvider*>(&stream), &translator, String("text"));
    GridletNetwork* network = parsed == STATUS_SUCCESS ? dynamic_cast<GridletNetwork*>(translator.created) : nullptr;
    // Keeps the tables small enough that one run stays quick; larger ones test nothing new.
    if (network != nullptr && network->busCount <= 2000 && network->prepare(0.01) == STATUS_SUCCESS &&
        network->start() == STATUS_SUCCESS) {
        // The last bytes of the input, as doubles, drive two steps.
        size_t count = size / sizeof(double) < GridletNetwork::MAX_INPUTS ? size / sizeof(double) : GridletNetwork::MAX_INPUTS;
        std::memcpy(network->inputs(), data + size - count * sizeof(double), count * sizeof(double));
        network->solve();
        network->solvePowerFlow(Phasor::PowerFlow::Setup());
        network->solve();
    }
    translator.discardCreated();
    return 0;
}
