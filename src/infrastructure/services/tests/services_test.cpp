// The plug-in registry, plug-in records and service descriptions against the test plug-ins.
#include <gtest/gtest.h>

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/tests/log_capture.h"
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/ServiceInfo.h"
#include "infrastructure/services/Services.h"
#include "infrastructure/services/tests/services_fixture.h"

namespace {

// Loads copies of the test plug-in libraries through the registry and judges the outcome by
// returned values, captured log lines and the counters of the probe. The fixture's root has no
// registry until a test starts one, and a test that picks its own libraries must first make a
// ModuleFolder, since that sets the path the registry loads from. Lookups by two-part name then go
// from the root through the registry to a plug-in record and its service description, which
// creates and starts the instance on demand. The second fixture begins one stage later, with one
// plug-in already loaded and the counters back at zero.
class ServicesTest : public ::testing::Test {
protected:
    // The probe is reached through a static accessor and outlives a test, so it is reset here;
    // otherwise the absolute counts checked below would include earlier tests.
    void SetUp() override
    {
        ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
        probe().reset();
    }
    // Searches the object tree, not the registry's list of links, so it also finds the record of a
    // library that failed to load. "Alpha" is looked up as "services/Alpha"; the result is null
    // when nothing, or something other than a Plugin, has that name.
    Plugin* record(char const* name) { return dynamic_cast<Plugin*>(root.getObject(Name(String::format("services/%0", name)))); }
    // Searches the registry's list, by the record's full name when there is a record and by the
    // bare name otherwise. A failed library is thus recognised by a record that exists while this
    // is false. It needs root.services to be set.
    bool linked(char const* name) { return root.services->getPlugins().findIndexOf(record(name) ? record(name)->getName() : Name(name)) >= 0; }

    // As a fixture member it is destroyed after the locals of a test, so its destructor, which
    // uninitializes the registry and deletes the tree, runs when a local ModuleFolder is already
    // gone.
    TestRoot root;
};

TEST_F(ServicesTest, StagedFolderLoadsTheTestPluginStartsAutorunAndLooksUpByTwoPartNames)
{
    // No ModuleFolder is made here: the registry reads the process's own "Services" folder, so the
    // library has to be staged there before the test runs.
    ASSERT_TRUE(fs::exists(genericPlugin()));
    LogCapture log;
    ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
    ASSERT_TRUE(linked("TestServices"));
    EXPECT_EQ(log.count("Plugin \"TestServices\": services informations retrieved"), 1);
    EXPECT_EQ(probe().pluginInits.load(), 1);
    // "Auto" was created and started by autorun, nothing else.
    EXPECT_EQ(probe().creates.load(), 1);
    EXPECT_EQ(probe().initializes.load(), 1);

    // The lookup itself creates and starts Echo, which takes the count of starts from 1 (Auto) to
    // 2.
    Service* echo = root.getServiceInstance("TestServices/Echo");
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(probe().initializes.load(), 2);
    EXPECT_EQ(log.count("Service TestServices/Echo found"), 1);
    // An instance is placed in the tree below the record of its plug-in, under the service's own
    // name.
    EXPECT_EQ(String(echo->getName().getFullName()), String::format("%0/Echo", record("TestServices")->getName().getFullName()));
    EXPECT_TRUE(echo->notPersistent);

    // Two kinds of miss are told apart: a known plug-in without a matching service part gives null
    // silently, while an unknown plug-in also logs a line. Names are case-sensitive, and a third
    // part is ignored.
    struct Case {
        char const* name;
        bool sameAsEcho;
        bool notFoundLine;
    } const cases[] = {
        {"TestServices/Echo", true, false},       {"TestServices/Echo/extra", true, false},
        {"TestServices", false, false},           {"TestServices/Nope", false, false},
        {"Foo/Bar", false, true},                 {"testservices/Echo", false, true},
    };
    for (Case const& c : cases) {
        // A new capture for each case keeps the counts from adding up over the loop.
        LogCapture one;
        Service* found = root.getServiceInstance(c.name);
        EXPECT_EQ(found == echo, c.sameAsEcho) << c.name;
        if (!c.sameAsEcho) {
            EXPECT_EQ(found, nullptr) << c.name;
        }
        // "found" is also part of "not found", so this one count covers both messages. It is 0 for
        // Echo because its discovery was already logged by the first lookup.
        EXPECT_EQ(one.count("found"), c.notFoundLine ? 1 : 0) << c.name;
        if (c.notFoundLine) {
            EXPECT_EQ(one.count((std::string("Service ") + c.name + " not found").c_str()), 1);
        }
    }
    // Auto and Echo remain the only two creations: repeated lookups reuse the instance and misses
    // create nothing.
    EXPECT_EQ(probe().creates.load(), 2);
}

// Nine entries are put in the folder and one link results. Four are passed over for their file
// name or for being a folder, four are libraries that fail at some stage, and Alpha is taken. The
// expected count of 4 "is not used" lines shows that the passed-over entries are not reported.
TEST_F(ServicesTest, OnlyLibraryFilesThatLoadAndDescribeThemselvesGetALink)
{
    ModuleFolder module;
    module.add(genericPlugin(), "libAlpha.so");
    module.add(genericPlugin(), "libX.so.1");
    module.add(genericPlugin(), "libNoExtension");
    module.addFolder("libSub.so");
    module.addFile("notes.txt");
    module.add(extraPlugin("libNoInitialize.so"), "libNoInitialize.so");
    module.add(extraPlugin("libInitializeFails.so"), "libInitializeFails.so");
    module.add(extraPlugin("libNoServicesInfos.so"), "libNoServicesInfos.so");
    module.add(extraPlugin("libServicesInfosFails.so"), "libServicesInfosFails.so");

    LogCapture log;
    ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
    EXPECT_EQ(log.count("Loading services from"), 1);
    EXPECT_EQ(root.services->getPlugins().getCount(), 1);
    EXPECT_TRUE(linked("Alpha"));
    EXPECT_FALSE(linked("NoServicesInfos"));
    EXPECT_FALSE(linked("ServicesInfosFails"));
    EXPECT_EQ(root.getServiceInstance("ServicesInfosFails/Half"), nullptr);
    // A service the library does not describe is not found.
    bool first = false;
    // Stops the test here if the record is missing, because the next line dereferences it.
    ASSERT_NE(record("Alpha"), nullptr);
    EXPECT_EQ(record("Alpha")->getService("NoSuchService", first), nullptr);
    EXPECT_EQ(log.count("initialize method cannot be found"), 1);
    EXPECT_EQ(log.count("initialize fail"), 1);
    // Each library that was not taken is named once.
    EXPECT_EQ(log.count("is not used: it could not be loaded or could not describe its services"), 4);
    EXPECT_EQ(log.count("Plug-in \"ServicesInfosFails\""), 1);
    // Failed records stay in the tree but no lookup reaches them.
    EXPECT_NE(record("NoInitialize"), nullptr);
    EXPECT_NE(record("InitializeFails"), nullptr);
    EXPECT_FALSE(linked("NoInitialize"));
    EXPECT_EQ(root.getServiceInstance("InitializeFails/Echo"), nullptr);
    // A failed "initialize" leaves the library loaded: it is not called again.
    int inits = probe().pluginInits.load();
    EXPECT_EQ(record("InitializeFails")->loadLib(), STATUS_SUCCESS);
    EXPECT_EQ(probe().pluginInits.load(), inits);
    // Asking the record directly, past the registry's lookup, gives no instance either.
    EXPECT_EQ(record("InitializeFails")->createServiceInstance("Echo"), nullptr);
}

// Uses a registry of its own outside the root, and sets the module path by hand because the path
// is what is being tested. The loop holds only EXPECT checks, which do not leave the test on
// failure, so the restoring call after it is still reached.
TEST_F(ServicesTest, EmptyOrRelativeModulePathIsAnErrorNeverTheCurrentFolder)
{
    Path previous = Path::getModulePath();
    for (char const* module : {"", "relative/module"}) {
        Path::setModulePath(Path(module));
        Services registry;
        LogCapture log;
        EXPECT_EQ(registry.initialize(false), STATUS_FAILURE) << module;
        // The message quotes the path as it was given, so the expected text is built anew for each
        // value.
        std::string const said = "No services are loaded: the program's folder \"" + std::string(module) +
                                 "\" is not an absolute path";
        EXPECT_EQ(log.count(said.c_str()), 1) << module;
        EXPECT_EQ(registry.getPlugins().getCount(), 0);
        // A preload stops there too, and says so as its own failed check.
        EXPECT_EQ(registry.preload(), STATUS_FAILURE) << module;
        // The same capture is still open: one line came from initialize(false) and the second from
        // the initialization that preload runs.
        EXPECT_EQ(log.count(said.c_str()), 2) << module;
        // The whole line is compared, with the number in parentheses and the text of the check, so
        // a change to any of these in the registry has to be made here too.
        EXPECT_EQ(log.count("ERROR: ComponentCommon/Infrastructure/Services(24): Status Services::preload(): check "
                            "failed: initialize(true) - no service is preloaded"),
                  1)
            << module;
        EXPECT_EQ(registry.getPlugins().getCount(), 0);
    }
    Path::setModulePath(previous);
}

// The three files are copies of one library, so the file name alone decides which plug-ins the
// shutdown passes over. Each has Auto, started by autorun, and Echo, started by the lookup: six
// running services. The first shutdown stops Alpha's two and stopRemaining the other four, hence
// stops + 2 and then stops + 6.
TEST_F(ServicesTest, UninitializeSkipsLoggerAndAcquisitionPlugins)
{
    ModuleFolder module;
    for (char const* file : {"libAlpha.so", "libTestLogRT.so", "libTestDataAcquisition.so"}) module.add(genericPlugin(), file);
    ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
    for (char const* name : {"Alpha/Echo", "TestLogRT/Echo", "TestDataAcquisition/Echo"})
        ASSERT_NE(root.getServiceInstance(name), nullptr) << name;
    // Read after the lookups, as a baseline from which the later stops are counted.
    int stops = probe().uninitializes.load();
    EXPECT_EQ(root.services->uninitialize(), STATUS_SUCCESS);
    // Alpha's Echo and Auto stopped and destroyed; the others kept.
    EXPECT_EQ(probe().uninitializes.load(), stops + 2);
    EXPECT_EQ(root.getObject(Name(String::format("%0/Echo", record("Alpha")->getName().getFullName()))), nullptr);
    EXPECT_NE(record("TestLogRT")->getServiceInfo("Echo")->getInstance(), nullptr);
    EXPECT_NE(record("TestDataAcquisition")->getServiceInfo("Echo")->getInstance(), nullptr);
    // A repeated shutdown succeeds and stops nothing more: the count stays at stops + 2.
    EXPECT_EQ(root.services->uninitialize(), STATUS_SUCCESS);
    EXPECT_EQ(probe().uninitializes.load(), stops + 2);
    // The shutdown's last step stops what was kept, so deleting the tree deletes no live service.
    EXPECT_EQ(root.services->stopRemaining(), STATUS_SUCCESS);
    EXPECT_EQ(probe().uninitializes.load(), stops + 6);
    EXPECT_EQ(record("TestLogRT")->getServiceInfo("Echo")->getInstance(), nullptr);
    EXPECT_EQ(record("TestDataAcquisition")->getServiceInfo("Auto")->getInstance(), nullptr);
    // The next lookup creates a new instance; "found" was told only the first time.
    LogCapture log;
    EXPECT_NE(root.getServiceInstance("Alpha/Echo"), nullptr);
    EXPECT_EQ(log.count("found"), 0);
}

// The argument is matched as a part of the plug-in's name: "lph" removes Alpha. The logger's
// refusal depends on the argument itself, as "xLogRTx" is part of no plug-in name here and is
// still refused as the logger rather than reported as not found.
TEST_F(ServicesTest, RemoveServiceRefusesTheLoggerAndDropsTheFirstMatchingPlugin)
{
    ModuleFolder module;
    for (char const* file : {"libAlpha.so", "libTestLogRT.so"}) module.add(genericPlugin(), file);
    ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
    {
        LogCapture log;
        EXPECT_EQ(root.services->removeService("xLogRTx"), STATUS_FAILURE);
        EXPECT_EQ(log.count("Cannot remove logger"), 1);
        EXPECT_EQ(root.services->removeService("Nothing"), STATUS_FAILURE);
        EXPECT_EQ(log.count("Did not find Nothing service"), 1);
    }
    ASSERT_NE(root.getServiceInstance("Alpha/Echo"), nullptr);
    LogCapture log;
    EXPECT_EQ(root.services->removeService("lph"), STATUS_SUCCESS);
    EXPECT_EQ(log.count("Removing lph service"), 1);
    EXPECT_FALSE(linked("Alpha"));
    // Removal takes away the link and the running instance but leaves the record in the tree, so a
    // lookup by name no longer reaches it.
    EXPECT_NE(record("Alpha"), nullptr);
    EXPECT_EQ(record("Alpha")->getServiceInfo("Echo")->getInstance(), nullptr);
    EXPECT_EQ(root.getServiceInstance("Alpha/Echo"), nullptr);
    EXPECT_EQ(log.count("Service Alpha/Echo not found"), 1);
    EXPECT_TRUE(linked("TestLogRT"));
}

// The folder is empty when the registry starts, so whatever is linked later came from
// appendService. A success there means that the file was accepted as a library, not that it is
// usable: libNoInitialize.so gives success and no link, while the text file gives failure.
TEST_F(ServicesTest, AppendServiceAddsALibraryAtRunTime)
{
    ModuleFolder module;
    ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
    module.add(genericPlugin(), "libLate.so");
    module.add(extraPlugin("libNoInitialize.so"), "libNoInitialize.so");
    module.addFile("libText.txt");
    // Baseline for the check below that appending does not run autorun: libLate.so describes Auto
    // as well, yet the count of starts stays the same until a lookup asks for a service.
    int autoruns = probe().initializes.load();
    EXPECT_EQ(root.services->appendService(Path((module.services() / "libText.txt").c_str())), STATUS_FAILURE);
    EXPECT_EQ(root.services->appendService(Path((module.services() / "libNoInitialize.so").c_str())), STATUS_SUCCESS);
    EXPECT_FALSE(linked("NoInitialize"));
    EXPECT_EQ(root.services->appendService(Path((module.services() / "libLate.so").c_str())), STATUS_SUCCESS);
    EXPECT_TRUE(linked("Late"));
    EXPECT_EQ(probe().initializes.load(), autoruns);
    EXPECT_NE(root.getServiceInstance("Late/Echo"), nullptr);
}

// The registry is built by hand because TestRoot's own start-up would initialize it instead of
// preloading. It needs the parent and the name "services", or record() would not find
// "services/Alpha".
TEST_F(ServicesTest, PreloadCreatesEveryInstanceWithoutStartingIt)
{
    ModuleFolder module;
    module.add(genericPlugin(), "libAlpha.so");
    root.services = new Services();
    root.services->parent = &root;
    root.services->setName(Name("services"));
    ASSERT_EQ(root.services->preload(), STATUS_SUCCESS);
    // Echo, Auto, Main and StuckStop made ("Empty" gives no object); none started.
    EXPECT_EQ(probe().creates.load(), 4);
    EXPECT_EQ(probe().initializes.load(), 0);
    Service* echo = record("Alpha")->getServiceInfo("Echo")->getInstance();
    // After a preload a lookup returns the prepared instance and still does not start it.
    EXPECT_EQ(root.getServiceInstance("Alpha/Echo"), echo);
    EXPECT_EQ(probe().initializes.load(), 0);
    root.services->uninitialize();  // StuckStop's failing stop ends the shutdown
}

// Separates two cases: with no file there is an empty list, which the caller owns and deletes,
// while a readable file that holds an object of another type gives null.
TEST_F(ServicesTest, PreviousListIsReadOnlyAsAServicesObject)
{
    ModuleFolder module;
    // Made after the ModuleFolder, so that the path of the previous list lies in the temporary
    // folder where the file is written below.
    Services registry;
    registry.previousListPath = registry.getPreviousListPath();
    Services* empty = registry.getPreviousList();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getPlugins().getCount(), 0);
    delete empty;
    std::ofstream(module.root() / "services.tavo") << "TAVO-1.0 Object\nOrder {\n  name=o\n  state=1\n}\n";
    EXPECT_EQ(registry.getPreviousList(), nullptr);
}

// Adds a loaded and autostarted plug-in, Alpha, to the base fixture. The module folder is a member
// and so exists before SetUp runs; its constructor initializes the system first, which keeps the
// base SetUp from replacing the module path.
class ServiceInfoTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        module.add(genericPlugin(), "libAlpha.so");
        ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
        alpha = record("Alpha");
        ASSERT_NE(alpha, nullptr);
        // Autorun has already created and started Auto; the reset lets the tests count from zero.
        probe().reset();
    }
    Field const* activatedField() { return ServiceInfo::getClassDescriptor()->getField("activated"); }
    // Writes through the reflected field, as a property editor would, because that is what creates
    // or destroys the instance. Assigning the member directly only changes the flag.
    Status writeActivated(ServiceInfo& info, bool value)
    {
        return activatedField()->set(Instance(&info, ServiceInfo::getClassDescriptor()), value);
    }

    ModuleFolder module;
    // Not owned: the record belongs to the tree below root.
    Plugin* alpha = nullptr;
};

TEST_F(ServiceInfoTest, WritingActivatedCreatesOnceAndDestroysEveryLink)
{
    ServiceInfo& echo = *alpha->getServiceInfo("Echo");
    ASSERT_EQ(writeActivated(echo, true), STATUS_SUCCESS);
    ASSERT_EQ(writeActivated(echo, true), STATUS_SUCCESS);
    EXPECT_EQ(probe().creates.load(), 1);
    EXPECT_EQ(probe().initializes.load(), 1);
    Service* instance = echo.getInstance();
    ASSERT_NE(instance, nullptr);
    // Copied while the instance exists, since the pointer is dangling after the write of false and
    // the name is still needed to search the tree.
    Name instanceName = instance->getName();
    // A second, independent link, to show that destruction clears links other than the
    // description's own.
    Link<Service> other(instance);
    ASSERT_EQ(writeActivated(echo, false), STATUS_SUCCESS);
    EXPECT_EQ(probe().uninitializes.load(), 1);
    EXPECT_FALSE(echo.activated);
    EXPECT_EQ(echo.getInstance(), nullptr);
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_EQ(root.getObject(instanceName), nullptr);
    // Inactive: false calls nothing.
    EXPECT_EQ(writeActivated(echo, false), STATUS_SUCCESS);
    EXPECT_EQ(probe().uninitializes.load(), 1);
    // A value that is no Boolean changes nothing.
    Link<Service> notBool;
    EXPECT_EQ(activatedField()->setInstance(Instance(&echo, ServiceInfo::getClassDescriptor()),
                                            Instance(&notBool, DescriptorHelper<Link<Service>>::getDescriptor())),
              STATUS_FAILURE);
    EXPECT_EQ(probe().creates.load(), 1);

    // A description that belongs to no plug-in: both writes succeed, and the count of creations
    // stays at 1.
    ServiceInfo loose(String("Echo"));
    EXPECT_EQ(writeActivated(loose, true), STATUS_SUCCESS);
    EXPECT_EQ(writeActivated(loose, false), STATUS_SUCCESS);
    EXPECT_FALSE(loose.activated);
    EXPECT_EQ(probe().creates.load(), 1);
}

// Creating without starting is not made up for later: once get(true) has made the object,
// get(false) returns the same one and the count of starts stays 0.
TEST_F(ServiceInfoTest, CreateOnlyNeverStartsAndEmptyCreationFails)
{
    ServiceInfo& main = *alpha->getServiceInfo("Main");
    Service* made = main.get(true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(main.get(false), made);
    EXPECT_EQ(probe().initializes.load(), 0);
    EXPECT_EQ(probe().creates.load(), 1);

    ServiceInfo& empty = *alpha->getServiceInfo("Empty");
    EXPECT_EQ(empty.initializeInstance(false), STATUS_FAILURE);
    EXPECT_FALSE(empty.activated);
    EXPECT_EQ(empty.get(false), nullptr);
}

// Tries the same failing creation by three routes, the record, the description and the lookup by
// name. A failed status has to win over whatever pointer was handed back, and no start may follow.
TEST_F(ServiceInfoTest, CreationThatWritesAPointerAndFailsYieldsNothing)
{
    EXPECT_EQ(alpha->createServiceInstance("WritesThenFails"), nullptr);
    ServiceInfo& writes = *alpha->getServiceInfo("WritesThenFails");
    ASSERT_EQ(writes.initializeInstance(false), STATUS_FAILURE);
    EXPECT_FALSE(writes.activated);
    EXPECT_EQ(writes.getInstance(), nullptr);
    EXPECT_EQ(probe().initializes.load(), 0);
    EXPECT_EQ(root.getServiceInstance("Alpha/WritesThenFails"), nullptr);
}

// Follows one failing stop upwards: the description stays active, the plug-in stays loaded, and
// the registry's shutdown and removal both fail. Each level adds its own line naming the service
// or the plug-in.
TEST_F(ServiceInfoTest, FailingStopKeepsTheInstanceAndEndsThePluginsUnload)
{
    ServiceInfo& stuck = *alpha->getServiceInfo("StuckStop");
    ASSERT_EQ(stuck.initializeInstance(false), STATUS_SUCCESS);
    LogCapture log;
    EXPECT_EQ(stuck.uninitializeInstance(), STATUS_FAILURE);
    // The check's line is exactly the check, with nothing after it; the service is named next.
    char const* const stopCheck = "ERROR: ComponentCommon/Infrastructure/ServiceInfo(70): "
                                  "Status ServiceInfo::uninitializeInstance(): check failed: s->uninitialize()\n";
    EXPECT_EQ(log.count(stopCheck), 1);
    EXPECT_EQ(log.count("The service StuckStop did not stop: it stays running"), 1);
    EXPECT_TRUE(stuck.activated);
    EXPECT_NE(stuck.getInstance(), nullptr);
    EXPECT_EQ(root.services->uninitialize(), STATUS_FAILURE);
    // The shutdown tried the stop again, so the same line is now there twice.
    EXPECT_EQ(log.count(stopCheck), 2);
    EXPECT_EQ(log.count("ERROR: ComponentCommon/Infrastructure/Plugin(29): Status Plugin::unload(): check failed: "
                        "ite->uninitializeInstance() - the plug-in Alpha stays loaded: its service StuckStop did not "
                        "stop"),
              1);
    EXPECT_EQ(log.count("ERROR: ComponentCommon/Infrastructure/Services(147): Status Services::uninitialize(): "
                        "check failed: plug->unload() - the services are not all stopped: the plug-in Alpha did not "
                        "unload"),
              1);
    // Nor can the plug-in be removed while its service does not stop.
    EXPECT_EQ(root.services->removeService("Alpha"), STATUS_FAILURE);
    EXPECT_EQ(log.count("ERROR: ComponentCommon/Infrastructure/Services(65): Status Services::removeService(const "
                        "String &): check failed: plug->unload() - the service Alpha was not removed: its plug-in did "
                        "not unload"),
              1);
    EXPECT_NE(record("Alpha"), nullptr);
    // An instance destroyed elsewhere: the description cannot stop it.
    Service* instance = stuck.getInstance();
    // Taken out of the tree before it is deleted, so that the tree keeps no pointer to freed
    // memory.
    instance->unregisterFromRoot();
    delete instance;
    EXPECT_EQ(stuck.uninitializeInstance(), STATUS_FAILURE);
    // Cleared by hand so that the teardown's shutdown does not meet an active description whose
    // instance is gone.
    stuck.activated = false;
}

TEST_F(ServiceInfoTest, RecordOperations)
{
    EXPECT_EQ(alpha->getPluginName(), String("Alpha"));
    EXPECT_EQ(alpha->version, String("1.0"));
    EXPECT_EQ(alpha->getServiceInfo("Nope"), nullptr);
    // A second description of a name keeps the first.
    ServiceInfo again(String("Echo"));
    again.category = "other";
    // The description that is kept is returned, so the category reads "test" and not the "other"
    // of the second one.
    EXPECT_EQ(alpha->registerService(again)->category, String("test"));
    // loadLib on a loaded record does nothing.
    EXPECT_EQ(alpha->loadLib(), STATUS_SUCCESS);
    EXPECT_EQ(probe().pluginInits.load(), 0);
    EXPECT_TRUE(root.services->isUpToDate(alpha));
    // onGet answers true once; a copy made before keeps its own flag.
    ServiceInfo fresh(String("x"));
    ServiceInfo copy(fresh);
    EXPECT_TRUE(fresh.onGet());
    EXPECT_FALSE(fresh.onGet());
    EXPECT_TRUE(copy.onGet());
    // A record whose library cannot be loaded leaves the first-get output unwritten.
    Plugin broken;
    broken.setLibPath(Path("/nonexistent/libGone.so"));
    // Starts as true so that a write of false by the failing call would be seen.
    bool first = true;
    EXPECT_EQ(broken.getService("Echo", first), nullptr);
    EXPECT_TRUE(first);
    Plugin noPath;
    LogCapture log;
    EXPECT_EQ(noPath.loadLib(), STATUS_FAILURE);
    EXPECT_EQ(log.count("Path is empty"), 1);
}

// A service finds others by the same two-part names as the root, through the registry it hangs
// under. One with no parent has no registry and gets null.
TEST_F(ServiceInfoTest, ServiceReachesItsRegistrysOtherServices)
{
    Service* echo = root.getServiceInstance("Alpha/Echo");
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->getService("Alpha/Auto"), root.getServiceInstance("Alpha/Auto"));
    EXPECT_NE(echo->getService("Alpha/Auto"), nullptr);
    Service plain;
    EXPECT_EQ(plain.getService("Alpha/Auto"), nullptr);
    bool first = false;
    EXPECT_EQ(alpha->getService("Echo", first), echo);
    // The lookup at the top already used up Echo's first get, so this one reports false.
    EXPECT_FALSE(first);
}

}  // namespace

namespace {

// Uses no fixture and starts no registry: the names must resolve from the program's own type
// registration, since a file may mention any of these types before a service exists.
TEST(ServicesReflection, TypesAreKnownByNameBeforeAnyFileIsRead)
{
    for (char const* name : {"Services", "Plugin", "Service", "ServiceInfo", "ListSet<ServiceInfo>", "Link<Plugin>",
                             "ListSet<Link<Plugin>>", "Link<Service>", "Link<Tavo::MainExecution>",
                             "ServiceLauncherSettings", "ChildApplication::Server", "ChildApplication::Client"}) {
        Descriptor const* d = Descriptors::get(String(name));
        EXPECT_NE(d, nullptr) << name;
    }
    Descriptor const* info = ServiceInfo::getClassDescriptor();
    char const* const order[] = {"service", "description", "category", "visible", "autorun", "instance", "activated"};
    for (char const* field : order) EXPECT_NE(info->getField(field), nullptr) << field;
    EXPECT_TRUE(Plugin().transient);
    EXPECT_TRUE(Services().transient);
    EXPECT_FALSE(Service().transient);
}

}  // namespace
