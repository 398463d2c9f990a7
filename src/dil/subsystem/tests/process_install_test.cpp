// The subsystem exchangers installed in a process, as a partition's start-up installs them: the
// factories are in the registry and the process's exchange manager has its translator from its
// creation to its deletion, through every start-up and close-down.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dil/manager/TavoExchangeManagerC.h"
#include "dil/manager/TavoSyncExchangerManager.h"
#include "dil/subsystem/SyncExchangerManagerTranslator.h"
#include "dil/manager/tests/empty_address_tables.h"
#include "dil/manager/tests/local_root.h"


namespace {

SyncExchangerManagerTranslator* translatorOf(SyncExchangerManager* manager) {
    if (manager == nullptr) return nullptr;
    Object* child = manager->editChildObject(Name(String("translator")));
    return child == nullptr ? nullptr
                            : static_cast<SyncExchangerManagerTranslator*>(
                                  child->editAsObject(SyncExchangerManagerTranslator::getClassDescriptor()));
}

TEST(ProcessInstall, FactoriesRegisteredAndTheManagerHasItsTranslatorWhileItLives) {
    // The manager's start-up writes the root's information files into the working folder.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tavo_subsystem_install_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    TavoSyncExchangerManager::setRootAttach(&localRoot);

    ASSERT_TRUE(Tavo::installSubsystemExchangers());
    ASSERT_TRUE(Tavo::installSubsystemExchangers()) << "a second installation changes nothing";
    for (char const* type : {"subsystem", "slave", "slave_async", "self"})
        EXPECT_TRUE(SyncExchangerManager::smFactories()->contains(String(type))) << type;

    TavoSyncExchangerManager_SystemInitialize();
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(TavoSyncExchangerManager_Initialize(), 0) << "run " << run;
        SyncExchangerManager* manager = gSyncExchangerManager->getManager();
        SyncExchangerManagerTranslator* translator = translatorOf(manager);
        ASSERT_NE(translator, nullptr) << "run " << run;
        EXPECT_EQ(translator->manager, manager);
        TavoSyncExchangerManager_Uninitialize();
        EXPECT_EQ(gSyncExchangerManager->getManager(), nullptr);
    }

    TavoSyncExchangerManager::setRootAttach(nullptr);
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
