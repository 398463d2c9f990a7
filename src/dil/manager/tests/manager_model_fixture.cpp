/*
 * Supplies the memory, files and exchangers that the manager tests run against. buildTables fills
 * file-level arrays from the static ModelData and points the global mapping variables at them, and
 * clearTables detaches them again. enterFreshFolder and leaveFolder bracket a test's file work and
 * share two static paths, so one entry must be left before the next is made. Exchangers come from
 * a static factory whose counter, like the count of living exchangers, runs on across tests. The
 * connection writers build records in memory and hand them to the serializer in the format asked
 * for.
 */
#include "manager_model_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dil/manager/TavoExchangeManagerC.h"
#include "dil/manager/TavoSyncExchangerManager.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "empty_address_tables.h"
#include "local_root.h"

namespace ManagerTest {

namespace {
// Entry i of the address, size and count arrays describes one block. They live at file level
// because the global mapping variables keep pointing at them after buildTables returns.
void* pAddr[3];
uint32_t pSize[3];
uint32_t pCount[3];
void* sAddr[2];
uint32_t sSize[2];
uint32_t sCount[2];
// There is one saved pair only: entering twice without leaving would overwrite gPrevious with the
// first test folder.
std::filesystem::path gPrevious;
std::filesystem::path gFolder;
// This is never reset, so a test has to compare it with a value read beforehand.
int gCreated = 0;

class TestFactory : public Tavo::SyncExchangerAbstractFactory {
public:
    Tavo::SyncExchanger* create(SyncExchangerManager*, List<String> const& id) override {
        ++gCreated;
        return new TestExchanger(id);
    }
};
}  // namespace

ModelData& model() {
    // A static object starts zeroed and keeps its address for the whole process, but values
    // written by one test are still there for the next.
    static ModelData data;
    return data;
}

void buildTables() {
    ModelData& m = model();
    // Size is the bytes of one element and count the number of elements: p1 is 4 elements of 8
    // bytes, 32 in all.
    pAddr[0] = m.p0, pSize[0] = 8, pCount[0] = 2;
    pAddr[1] = m.p1, pSize[1] = 8, pCount[1] = 4;
    pAddr[2] = m.p2, pSize[2] = 4, pCount[2] = 3;
    sAddr[0] = m.s0, sSize[0] = 8, sCount[0] = 1;
    sAddr[1] = m.s1, sSize[1] = 8, sCount[1] = 3;
    tavoParametersAdressMapping = pAddr;
    tavoParametersSizeMapping = pSize;
    tavoParametersNumElementsMapping = pCount;
    tavoSignalsAdressMapping = sAddr;
    tavoSignalsSizeMapping = sSize;
    tavoSignalsNumElementsMapping = sCount;
    // These must match the filled entries of the arrays above, 3 and 2; a larger number would lead
    // a reader past their end.
    tavoNumParameters = 3;
    tavoNumSignals = 2;
}

void clearTables() {
    // The counts go to zero before the pointers go to null, so no count ever promises entries in a
    // table that is gone.
    tavoNumParameters = 0;
    tavoNumSignals = 0;
    tavoParametersAdressMapping = nullptr;
    tavoParametersSizeMapping = nullptr;
    tavoParametersNumElementsMapping = nullptr;
    tavoSignalsAdressMapping = nullptr;
    tavoSignalsSizeMapping = nullptr;
    tavoSignalsNumElementsMapping = nullptr;
}

std::string enterFreshFolder(char const* name) {
    gPrevious = std::filesystem::current_path();
    // The process id keeps test processes running at the same time apart; the removal below clears
    // what an earlier process with the same id may have left.
    gFolder = std::filesystem::temp_directory_path() /
              (std::string("tavo_manager_") + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(gFolder);
    std::filesystem::create_directories(gFolder);
    std::filesystem::current_path(gFolder);
    return gFolder.string();
}

void leaveFolder() {
    // An empty path means that no folder is entered, so a second call does nothing.
    if (gFolder.empty()) return;
    // The working directory moves back first, so the process does not stand in the folder being
    // removed. A failed removal is ignored through the error code instead of throwing.
    std::filesystem::current_path(gPrevious);
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
    gFolder.clear();
}

void writeFile(std::string const& path, std::string const& text) {
    // The stream closes when the function returns, so the text is complete for a reader that opens
    // the file next. An existing file is replaced.
    std::ofstream out(path);
    out << text;
}

void useLocalRoot() { TavoSyncExchangerManager::setRootAttach(&localRoot); }

TestExchanger::TestExchanger(Tavo::ExchangerId const& id)
    : Tavo::SyncExchanger(id), in(0), out(0), inputGroup(this, -1), outputGroup(this, -1) {
    ++alive();
}

int& TestExchanger::alive() {
    static int n = 0;
    return n;
}

Tavo::DataPoint::QueryResult TestExchanger::getDataPoint(String const& pointId, Tavo::InOrOut::Type direction) {
    // Name and direction must both match: "in" asked for as OUTPUT gives the empty result at the
    // end. Point "out" goes with inputGroup and "in" with outputGroup, so tests check the group of
    // the opposite name.
    Descriptor const* d = DescriptorHelper<double>::getDescriptor();
    if (pointId == "out" && direction == Tavo::InOrOut::OUTPUT)
        return Tavo::DataPoint::QueryResult(Instance(&in, d), &inputGroup, Tavo::SharedPtr<Tavo::DataPoint::ExtraData>(), 1);
    if (pointId == "in" && direction == Tavo::InOrOut::INPUT)
        return Tavo::DataPoint::QueryResult(Instance(&out, d), &outputGroup, Tavo::SharedPtr<Tavo::DataPoint::ExtraData>(), 1);
    return Tavo::DataPoint::QueryResult();
}

void registerTestFactory() {
    // Being static, the factory outlives every manager that may call it, and repeated
    // registrations pass the same object.
    static TestFactory factory;
    SyncExchangerManager::registerFactory(String("TestIO"), &factory);
}

int created() { return gCreated; }

List<String> items(std::initializer_list<char const*> texts) {
    List<String> out;
    for (char const* t : texts) out.pushBackItem(String(t));
    return out;
}

}  // namespace ManagerTest

#include "dil/connections/ConnectionDefinitions.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/Context.h"

namespace ManagerTest {

void writeConnectionsFile(std::string const& path, char const* format, List<String> const& id,
                          List<String> const& inputs, List<String> const& outputs) {
    SyncExchangerConnectionsList list;
    SyncExchangerConnections record;
    record.id = id;
    // Two texts make one definition, process side first. The bound drops an odd last text: three
    // texts give one pair.
    for (int i = 0; i + 1 < inputs.getCount(); i += 2) {
        ConnectionDefinition d;
        d.dataInProcess = inputs[i];
        d.dataInExchanger = inputs[i + 1];
        record.inputs.pushBackItem(d);
    }
    for (int i = 0; i + 1 < outputs.getCount(); i += 2) {
        ConnectionDefinition d;
        d.dataInProcess = outputs[i];
        d.dataInExchanger = outputs[i + 1];
        record.outputs.pushBackItem(d);
    }
    list.pushBackItem(record);
    writeConnectionsList(path, format, list);
}

void writeConnectionsList(std::string const& path, char const* format, SyncExchangerConnectionsList const& list) {
    Serializer serializer;
    serializer.setFormat(String(format));
    Context context;
    serializer.save(Instance(&list, DescriptorHelper<SyncExchangerConnectionsList>::getDescriptor()),
                    Path(path.c_str()), &context);
}

}  // namespace ManagerTest
