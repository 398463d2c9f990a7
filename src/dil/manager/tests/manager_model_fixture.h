// A small model for the manager's tests: address tables over two parameter and two signal blocks,
// data files written into a per-test folder, a test exchanger with a counting factory, and a
// process root that needs no machine root.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "dil/connections/ConnectionDefinitions.h"
#include "dil/exchangers/SyncExchanger.h"
#include "dil/manager/SyncExchangerManager.h"
#include "system/List.h"
#include "system/String.h"

namespace ManagerTest {

// Parameters: entry 0 = 2 doubles, entry 1 = 4 doubles, entry 2 = 3 floats (4 bytes).
// Signals: entry 0 = 1 double, entry 1 = 3 doubles.
struct ModelData {
    double p0[2];
    double p1[4];
    float p2[3];
    double s0[1];
    double s1[3];
};
ModelData& model();
// Builds the tables over model() (counts as above); clearTables empties them.
void buildTables();
void clearTables();

// A fresh folder under the build's temporary folder, made the working directory; removed (and the
// previous directory restored) by leaveFolder.
std::string enterFreshFolder(char const* name);
void leaveFolder();
void writeFile(std::string const& path, std::string const& text);

// Installs a root hook that makes an unnetworked process root.
void useLocalRoot();

// An exchanger with one input point "in" and one output point "out" (doubles) and call counters.
class TestExchanger : public Tavo::SyncExchanger {
public:
    explicit TestExchanger(Tavo::ExchangerId const& id);
    ~TestExchanger() override { --alive(); }
    static int& alive();
    Tavo::DataPoint::QueryResult getDataPoint(String const& pointId, Tavo::InOrOut::Type direction) override;
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void onConnectionsDone() override { ++connectionsDone; }
    void beginNextStep() override { ++steps; }
    void readyToReceive(Tavo::ConnectionGroup*) override { ++readyReceive; }
    void readyToSend(Tavo::ConnectionGroup*) override { ++readySend; }
    void waitUntilReceiveDone(Tavo::ConnectionGroup*) override { ++waitReceive; }
    void waitUntilSendDone(Tavo::ConnectionGroup*) override { ++waitSend; }
    char const* linkLostReason() const override { return lostBecause; }
    String linkPeer() const override { return String("peer/b"); }

    double in;   // what the exchanger gives the model (its OUTPUT point "out" reads from here)
    double out;  // what the model gives the exchanger
    int starts = 0, stops = 0, connectionsDone = 0, steps = 0;
    int readyReceive = 0, readySend = 0, waitReceive = 0, waitSend = 0;
    char const* lostBecause = nullptr;  // the link's loss, as linkLostReason gives it
    Tavo::ConnectionGroup inputGroup;
    Tavo::ConnectionGroup outputGroup;
};

// The list of the texts (exchanger ids, definition pairs).
List<String> items(std::initializer_list<char const*> texts);

// Registers the factory of "TestIO" (once); created() counts its creations.
void registerTestFactory();
int created();

}  // namespace ManagerTest

namespace ManagerTest {
// Writes a connections file with one TestIO record (id parts, inputs and outputs as
// (process, exchanger) pairs) in the format ("text" or "json").
void writeConnectionsFile(std::string const& path, char const* format, List<String> const& id,
                          List<String> const& inputs, List<String> const& outputs);
void writeConnectionsList(std::string const& path, char const* format, SyncExchangerConnectionsList const& list);
}  // namespace ManagerTest
