// Shared by the service tests: a temporary module folder whose "Services" folder holds copies of
// the test plug-in libraries under chosen file names, and a root that hosts a registry.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/reflection/RootObjects.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/services/ServiceHost.h"
#include "infrastructure/services/Services.h"
#include "platform/test_services/TestServicesProbe.h"
#include "system/Path.h"
#include "system/Posix.h"

namespace fs = std::filesystem;

// The staged generic test plug-in and the edge-case libraries.
inline fs::path stagedServicesFolder() { return fs::path(Linux::getProcessFolder().getBegin()) / "Services"; }
inline fs::path genericPlugin() { return stagedServicesFolder() / "libTestServices.so"; }
inline fs::path extraPlugin(char const* file) { return fs::path(TAVO_TEST_PLUGINS_DIR) / file; }

class TestRoot : public RootObjects, public ServiceHost {
public:
    ~TestRoot() override
    {
        if (services) services->uninitialize();
        deleteAllObjects();
    }
    Service* getServiceInstance(String const& name) override { return services ? services->getService(name) : nullptr; }
    Services* getServices() override { return services; }
    Status initializeServices() { return Services::createUnder(this, services); }

    Services* services = nullptr;
};

// A module folder of its own under the system's temporary folder, made the process's module path
// for the test's life.
class ModuleFolder {
public:
    ModuleFolder()
    {
        // Publishes the process folders first, so that this folder stays the module path.
        EXPECT_EQ(System::initialize(), STATUS_SUCCESS);
        std::string pattern = (fs::temp_directory_path() / "tavo_services_XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        mPath = pattern;
        fs::create_directories(services());
        mPrevious = Path::getModulePath();
        Path::setModulePath(Path(mPath.c_str()));
    }
    ~ModuleFolder()
    {
        Path::setModulePath(mPrevious);
        std::error_code ignored;
        fs::remove_all(mPath, ignored);
    }
    fs::path services() const { return mPath / "Services"; }
    fs::path root() const { return mPath; }
    // Copies a library into the Services folder under the file name.
    void add(fs::path const& library, char const* file) const { fs::copy_file(library, services() / file); }
    void addFile(char const* file) const { std::ofstream(services() / file) << "not a library"; }
    void addFolder(char const* name) const { fs::create_directories(services() / name); }

private:
    fs::path mPath;
    Path mPrevious;
};

inline TestServicesProbe& probe() { return TestServicesProbe::get(); }
