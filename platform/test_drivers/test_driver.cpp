// The test driver "TestDriver": registers its identifier while the library loads; configurable
// with a UI (configuration class: the configuration base); its property tree has one module and
// two data points and records the configuration's monitoring flag.
#include "dil/drivers/DriverIdentifierBase.h"
#include "dil/drivers/PropertyTree.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "framework/reflection/Memento.h"

namespace {

Descriptor const* configurationClass() { return Tavo::SyncExchangerConfig::getClassDescriptor(); }

class TestDriverIdentifier : public Driver::DriverIdentifierBase {
public:
    TestDriverIdentifier() { mConfigClassDescriptorGetter.bindTo(&configurationClass); }
    bool isConfigurableWithUI() override { return true; }
    void fillPropertyTree(Tavo::SyncExchangerConfig const& config, Tavo::Memento& memento) override {
        Driver::PropertyTreeMaker maker(memento, String("TestDriver"), String("Test"));
        maker.addInfo(String("monitoring"), String(config.syncExchangerMonitoring ? "yes" : "no"));
        maker.createChildModule(String("board"), String("Board"), String("chip"))
            .addDataPoint(String("ai0"), Driver::PropertyTreeParameters::DataPointType::INPUT, 1, String(), false,
                          String("analog"))
            .addDataPoint(String("ao0"), Driver::PropertyTreeParameters::DataPointType::OUTPUT, 4, String("Out"), true,
                          String("analog"));
    }
};

bool const gRegistered = Driver::registerDriver(String("TestDriver"), new TestDriverIdentifier());

}  // namespace
