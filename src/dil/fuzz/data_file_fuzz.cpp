// libFuzzer target: a model data file from outside (four-line records: name, index, type, count),
// read against small address tables and against a byte base. Whatever the bytes, every record kept
// points inside its table entry or its base; anything else is a trap.
#include <cstring>

#include "dil/manager/TavoRtModel.h"
#include "dil/manager/tests/empty_address_tables.h"
#include "framework/reflection/Descriptor.h"
#include "fuzz_files.h"

namespace {

alignas(8) double gEntry0[4];
alignas(8) float gEntry1[3];
alignas(8) unsigned char gBase[64];
void* const gAddresses[] = {gEntry0, gEntry1};
U32 const gSizes[] = {sizeof(double), sizeof(float)};
U32 const gCounts[] = {4, 3};

bool inside(void const* at, U64 bytes, void const* begin, U64 size) {
    char const* p = static_cast<char const*>(at);
    char const* b = static_cast<char const*>(begin);
    return p >= b && bytes <= size && static_cast<U64>(p - b) <= size - bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (!fuzz::writeInput("model.data", data, size)) return 0;
    TavoRtModel* model = TavoRtModel::getRtModelInstance();
    if (model == nullptr) return 0;
    model->setBasePath(Path(fuzz::folder().c_str()));
    TavoRtModel::Tables tables{2, gAddresses, gSizes, gCounts};
    TavoRtModel::Map withTables;
    model->loadDataFile(String("model.data"), withTables, &tables, nullptr, 0);
    for (auto& entry : withTables) {
        TavoRtModel::DataPoints const& p = entry.value;
        Descriptor const* type = p.instance.getType();
        U64 bytes = type != nullptr ? type->getTypeSize() * U64(p.elementCount) : 0;
        bool ok = inside(p.instance.getData(), bytes, gEntry0, sizeof gEntry0) ||
                  inside(p.instance.getData(), bytes, gEntry1, sizeof gEntry1);
        if (!ok) __builtin_trap();
    }
    TavoRtModel::Map withBase;
    model->loadDataFile(String("model.data"), withBase, nullptr, reinterpret_cast<char*>(gBase), sizeof gBase);
    for (auto& entry : withBase) {
        TavoRtModel::DataPoints const& p = entry.value;
        Descriptor const* type = p.instance.getType();
        U64 bytes = type != nullptr ? type->getTypeSize() * U64(p.elementCount) : 0;
        if (!inside(p.instance.getData(), bytes, gBase, sizeof gBase)) __builtin_trap();
    }
    return 0;
}
