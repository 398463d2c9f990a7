// Two exchange managers of one process for the subsystem exchanger tests: a root of their own, a
// small model per manager (named double points, optionally with extra data), and the connections
// each manager was handed, which a test runs by hand.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dil/connections/Connection.h"
#include "dil/manager/SyncExchangerManager.h"
#include "framework/reflection/RootObjects.h"

namespace SubsystemTest {

struct Point {
    double value[4] = {0, 0, 0, 0};
    int count = 1;
    bool input = true;   // known as an input
    bool output = true;  // known as an output
    Tavo::SharedPtr<Tavo::DataPoint::ExtraData> extra;
};

// One manager with its model.
class Side {
public:
    Side(Objects& root, char const* simcore, ThreadModes::Type mode);
    ~Side();

    Tavo::DataPoint::QueryResult lookup(String const& id, Tavo::InOrOut::Type direction);
    Status take(Tavo::ConnectionPoint const& point, Tavo::Connection* connection, Tavo::InOrOut::Type direction);
    // Runs every handed connection of that direction once.
    void run(Tavo::InOrOut::Type direction);

    SyncExchangerManager* manager;
    std::map<std::string, Point> points;
    std::vector<std::pair<Tavo::Connection*, Tavo::InOrOut::Type>> handed;
};

// A root named "127.0.0.1:<pid>/resources/root" with the managers "a" and "b" under it.
class TwoManagers {
public:
    TwoManagers(ThreadModes::Type modeA, ThreadModes::Type modeB);
    ~TwoManagers();
    static String owner();

    std::unique_ptr<RootObjects> root;
    std::unique_ptr<Side> a;
    std::unique_ptr<Side> b;
};

}  // namespace SubsystemTest
