// PCI access over the fake module device: module loading (scripts run by argument vector from an
// absolute folder, refused cleanly when absent), board lookup and region decoding, configuration
// registers, board memory, DMA buffers and interrupts; and the refusals of the shield layer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakePci.h"
#include "executive/TavoCpu.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSocket.h"
#include "executive/portio/TavoPci.h"
#include "executive/portio/TavoShield.h"

namespace {

// Runs each test against a fake PCI device and a private temporary folder, so that module loading,
// card lookup, mappings and interrupts can be checked without hardware. The fixture points the
// library's global paths at that folder, and the small shell scripts placed there leave files
// behind that show whether and how they were run. Printed messages go through a sink into one
// shared list, which the tests search for the expected wording. The last two tests leave the PCI
// calls and run the shield layer's meeting between real threads.
std::vector<std::string> gLines;
void capture(void*, const char*, const char* text, int length) { gLines.emplace_back(text, static_cast<size_t>(length)); }
bool printed(const std::string& s) {
    for (auto& l : gLines)
        if (l.find(s) != std::string::npos) return true;
    return false;
}

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// comparison.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of its statement, before a script can be
// started: Linux refuses to execute a file still open for writing. The mode is set by chmod
// because the creation mode would be cut by the umask.
void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

class PciTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template is a writable array. Its
        // result points into that array and is copied into mDir before the array goes away.
        char tmpl[] = "/tmp/tavo_pci_XXXXXX";
        mDir = mkdtemp(tmpl);
        gLines.clear();
        TavoSetPrintSink(capture, nullptr);
        // One test sets this variable and leaves it set; the process environment outlives a test,
        // so it is cleared before the next one.
        unsetenv("TAVOPCI_AVOID_RELOAD");
        FakePci_Install(1);
        // The library holds a bare pointer into mDir: the string must not be changed or destroyed
        // while the path is in use. TearDown puts literals back for that reason.
        gModule_path = mDir.c_str();
        mRmmod = mDir + "/no_rmmod";  // never the machine's own tool
        gTvRmmodPath = mRmmod.c_str();
    }
    // The close comes first, because it may still run an unload script from the folder and use the
    // fake device. Removing either one earlier would change what the close does.
    void TearDown() override {
        TvClosePciFunc();
        FakePci_Remove();
        gModule_path = "/usr/tavort/common/bin/modules";
        gTvInsmodPath = "/sbin/insmod";
        gTvRmmodPath = "/sbin/rmmod";
        unsetenv("REDHAWK_TAVORT_ROOT");
        TavoSetPrintSink(nullptr, nullptr);
        std::string cmd = "rm -rf " + mDir;
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }
    // A load script that records its arguments and folder, and the module file it is given.
    void moduleFolder(bool withModule) {
        // The script writes its working folder and its arguments on one line, so a test can
        // compare both at once; the presence of the file alone tells that the script ran.
        writeFile(mDir + "/tavo_load_module", "#!/bin/sh\necho \"$PWD $@\" > " + mDir + "/loaded\n", 0700);
        if (!withModule) return;
        struct utsname u;
        uname(&u);
        // The module is looked up below a folder named after the running kernel's release, so the
        // path is built from uname and fits whichever machine runs the test.
        std::string bin = mDir + "/tavopci/3/bin/v" + u.release;
        std::string cmd = "mkdir -p '" + bin + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        writeFile(bin + "/tavopci3.ko", "module", 0600);
    }
    // The ids match those of addCard. The region picks the base address register to decode: 0 is
    // the card's memory region, 1 its port region.
    pci_board_struct board(uint8_t region = 0) {
        pci_board_struct b{};
        b.vendor_id = 0x1234;
        b.device_id = 0x5678;
        b.pci_base_mem_reg = region;
        return b;
    }
    uint32_t addCard() {
        // The low bits of a base address register are flags. 0xFEB0100C is memory at 0xFEB01000
        // once its low four bits are dropped; 0xE001 has bit 0 set, which marks ports, at 0xE000.
        // The other arguments come back in the lookup test as interrupt 11, revision 3 and slot 7.
        const uint32_t bars[6] = {0xFEB0100Cu, 0xE001u, 0, 0, 0, 0};
        return FakePci_AddCard(0x1234, 0x5678, 11, 3, bars, 7);
    }
    std::string mDir;
    std::string mRmmod;
};

TEST_F(PciTest, LoadsTheModuleByArgumentVectorOnceAndOpensTheDevice) {
    moduleFolder(true);
    ASSERT_EQ(TvInitPciFunc(), 0);
    EXPECT_GT(TvPciDriverHandle, 0);
    struct utsname u;
    uname(&u);
    // The script must run inside the module folder and get the module's path relative to it, then
    // the module's name; the final newline comes from echo.
    EXPECT_EQ(slurp(mDir + "/loaded"), mDir + " ./tavopci/3/bin/v" + u.release + "/tavopci3.ko tavopci3\n");
    EXPECT_STREQ(lModule_path, mDir.c_str());
    // The record is removed so that its return would betray a second run of the script.
    unlink((mDir + "/loaded").c_str());
    EXPECT_EQ(TvInitPciFunc(), 0);
    EXPECT_NE(access((mDir + "/loaded").c_str(), F_OK), 0) << "a second set-up runs no command";
}

TEST_F(PciTest, MissingPiecesAreReportedNotForced) {
    struct Case {
        const char* what;
        bool script, module, device;
        const char* folder;
        int result;  // 1: a non-zero errno value
        const char* message;
        bool scriptRuns;
    } cases[] = {
        {"no script", false, false, true, nullptr, 1, "file ", false},
        {"no module file", true, false, true, nullptr, 0, "module ", false},
        {"relative folder", true, true, true, "relative/modules", 1, "not an absolute path", false},
        {"dotted folder", true, true, true, "/tmp/../etc", 1, "not an absolute path", false},
        {"no device", true, true, false, nullptr, 1, "couldn't open /dev/tavopci3", true},
    };
    // The rows share one fixture, so each starts by closing the previous set-up, emptying the
    // folder and installing the fake with or without its device. The row with a missing module
    // file still succeeds, because the device can be opened although no script was run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TvClosePciFunc();
        FakePci_Install(c.device);
        gLines.clear();
        // The pattern empties the folder but keeps the folder itself, to which mDir and the global
        // paths still refer.
        std::string cmd = "rm -rf " + mDir + "/*";
        ASSERT_EQ(system(cmd.c_str()), 0);
        if (c.script) moduleFolder(c.module);
        gModule_path = c.folder != nullptr ? c.folder : mDir.c_str();
        const int r = TvInitPciFunc();
        EXPECT_TRUE(printed(c.message));
        if (c.result) {
            EXPECT_NE(r, 0);
        } else {
            EXPECT_EQ(r, 0);
        }
        // The record exists exactly when the script ran. In the last row it runs and the set-up
        // fails afterwards, at the opening of the device.
        EXPECT_EQ(access((mDir + "/loaded").c_str(), F_OK) == 0, c.scriptRuns);
    }
    // The fake still has no device after the last row, so the result of this set-up is not looked
    // at; the message is what counts.
    setenv("TAVOPCI_AVOID_RELOAD", "OFF", 1);
    TvClosePciFunc();
    gModule_path = mDir.c_str();
    TvInitPciFunc();
    EXPECT_TRUE(printed("trying to reload tavopci because TAVOPCI_AVOID_RELOAD is set to OFF"));
}

// A load script that fails is named, and the module it did not load is not unloaded at close.
TEST_F(PciTest, FailedLoadScriptIsReportedAndNotUndone) {
    moduleFolder(true);
    // Replaces the recording script of moduleFolder by one that exits with 3, the status expected
    // in the message.
    writeFile(mDir + "/tavo_load_module", "#!/bin/sh\nexit 3\n", 0700);
    writeFile(mDir + "/tavo_unload_module", "#!/bin/sh\necho unloaded > " + mDir + "/unloaded\n", 0700);
    EXPECT_EQ(TvInitPciFunc(), 0) << "the device opens: the module was there";
    EXPECT_TRUE(printed("tavo_load_module failed (status 3)"));
    TvClosePciFunc();
    EXPECT_NE(access((mDir + "/unloaded").c_str(), F_OK), 0);
    // The same folder with a script that works: its load is undone at close.
    writeFile(mDir + "/tavo_load_module", "#!/bin/sh\nexit 0\n", 0700);
    ASSERT_EQ(TvInitPciFunc(), 0);
    TvClosePciFunc();
    EXPECT_EQ(access((mDir + "/unloaded").c_str(), F_OK), 0);
}

// A load script that never ends is killed when its time is up or a stop is requested: the start goes
// on without it. The unload at close runs after a stop and is not cut short by it.
TEST_F(PciTest, HangingLoadScriptIsStopped) {
    const struct {
        const char* what;
        int timeoutMs;
        int stop;
    } cases[] = {{"time is up", 50, 0}, {"stop requested", 120000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gLines.clear();
        moduleFolder(true);
        writeFile(mDir + "/tavo_load_module", "#!/bin/sh\nsleep 30\n", 0700);
        gTvScriptTimeoutMs = c.timeoutMs;
        TavoStopRequested = c.stop;
        EXPECT_EQ(TvInitPciFunc(), 0);
        EXPECT_TRUE(printed("tavo_load_module did not finish: stopped"));
        EXPECT_TRUE(printed("tavo_load_module failed (status -1)"));
        TvClosePciFunc();
    }
    writeFile(mDir + "/tavo_load_module", "#!/bin/sh\nexit 0\n", 0700);
    writeFile(mDir + "/tavo_unload_module", "#!/bin/sh\necho unloaded > " + mDir + "/unloaded\n", 0700);
    // The load must run without a stop pending, or it would be killed and leave nothing to undo.
    // The stop is raised between the load and the close.
    TavoStopRequested = 0;
    ASSERT_EQ(TvInitPciFunc(), 0);
    TavoStopRequested = 1;
    TvClosePciFunc();
    // Both globals outlive the test and go back to their usual values for the tests that follow.
    TavoStopRequested = 0;
    gTvScriptTimeoutMs = 120000;
    EXPECT_EQ(access((mDir + "/unloaded").c_str(), F_OK), 0);
}

TEST_F(PciTest, FindsBoardsAndDecodesRegions) {
    ASSERT_EQ(TvPciRegisterHandle(), 0);
    const int handle = TvPciDriverHandle;
    ASSERT_EQ(TvPciRegisterHandle(), 0);
    EXPECT_EQ(TvPciDriverHandle, handle) << "a second registration keeps the one descriptor";
    const uint32_t h = addCard();
    pci_board_struct mem = board(0);
    ASSERT_EQ(TvPciFindDevice(&mem), 1);
    EXPECT_EQ(mem.address, 0xFEB01000ul);
    EXPECT_EQ(mem.mem_base, nullptr);
    EXPECT_EQ(mem.irq, 11);
    // The fake's card number travels in the pointer-sized handle; it is not an address to read
    // through.
    EXPECT_EQ(mem.cardHandle, reinterpret_cast<void*>(static_cast<uintptr_t>(h)));
    pci_board_struct io = board(1);
    ASSERT_EQ(TvPciFindDevice(&io), 1);
    EXPECT_EQ(io.address, 0xE000ul);
    EXPECT_EQ(io.io_base, 0xE000ul);
    pci_board_struct io3 = board(1);
    ASSERT_EQ(TvPciFindDevice_3(&io3), 1);
    EXPECT_EQ(io3.address, 0ul) << "the _3 variant sets only io_base";
    EXPECT_EQ(io3.io_base, 0xE000ul);
    pci_board_struct other = board(0);
    // Index 1 asks for a second card with the same ids; the bus holds one, so nothing is found.
    other.index = 1;
    EXPECT_EQ(TvPciFindDevice(&other), 0);
    EXPECT_EQ(TvPciFindDevice_QNX(&mem), 0);
    long slot = -1;
    EXPECT_EQ(TvPciGetSlotFromDevice(&mem, nullptr), -1);
    EXPECT_EQ(TvPciGetSlotFromDevice(&mem, &slot), 0);
    EXPECT_EQ(slot, 7);
    pci_board_struct unknown = board(0);
    unknown.cardHandle = reinterpret_cast<void*>(static_cast<uintptr_t>(h + 100));
    // Reset to -1 so that the check below shows that the failed call left the output alone.
    slot = -1;
    EXPECT_EQ(TvPciGetSlotFromDevice(&unknown, &slot), -1) << "an unknown board has no slot";
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(TvPciGetDeviceRevision(&mem), 3u);
}

TEST_F(PciTest, ConfigurationRegistersWrapAtTheEndOfTheSpace) {
    ASSERT_EQ(TvPciRegisterHandle(), 0);
    const uint32_t h = addCard();
    // The board is not looked up first: the calls find the card from its ids, which is why the
    // unknown vendor further down reads 0 and is reported.
    pci_board_struct b = board();
    EXPECT_EQ(TvPciWriteConfigReg32(&b, 252, 0xA1B2C3D4u), 1);
    EXPECT_EQ(TvPciWriteConfigReg16(&b, 0x40, 0xBEEF), 1);
    EXPECT_EQ(TvPciWriteConfigReg8(&b, 0x44 + 256, 0x5A), 1) << "offsets are taken modulo 256";
    EXPECT_EQ(TvPciReadConfigReg32(&b, 252), 0xA1B2C3D4u);
    EXPECT_EQ(TvPciReadConfigReg16(&b, 0x40), 0xBEEFu);
    EXPECT_EQ(TvPciReadConfigReg8(&b, 0x44), 0x5Au);
    unsigned two[2] = {0, 0};
    // Two registers from 252 are at 252 and 256, and 256 modulo 256 is 0. That register holds the
    // device id in its upper half and the vendor id in its lower half: 0x56781234.
    EXPECT_EQ(TvPciReadNConfigReg32(&b, 252, 2, two), 1);
    EXPECT_EQ(two[0], 0xA1B2C3D4u);
    EXPECT_EQ(two[1], 0x56781234u) << "the second read is at offset 0 (device and vendor)";
    unsigned w[2] = {1, 2};
    EXPECT_EQ(TvPciWriteNConfigReg32(&b, 0x48, 2, w), 1);
    // The second word goes to 0x48 + 4 = 0x4C, and its lowest byte is stored first.
    EXPECT_EQ(FakePci_Config(h)[0x4C], 2);
    pci_board_struct none = board();
    none.vendor_id = 0x9999;
    EXPECT_EQ(TvPciReadConfigReg32(&none, 0), 0u);
    EXPECT_TRUE(printed("Card handle is NULL"));
}

TEST_F(PciTest, BoardMemoryMapsWholePagesAroundTheAddress) {
    char* p = nullptr;
    ASSERT_EQ(TvMapPciAddr(&p, 0x1000, 1), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    p[0] = 0x11;
    EXPECT_EQ(FakePci_PhysMem(0x1000)[0], 0x11);
    TvUnmapPciAddr(p, 0x1000, 1);
    ASSERT_EQ(TvMapPciAddr(&p, 0x1004, 1), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 4u);
    // 0x1004 + 4092 = 0x2000, the first byte of the page after the one that holds the address.
    p[4092] = 0x22;  // the second page is mapped too
    EXPECT_EQ(FakePci_PhysMem(0x2000)[0], 0x22);
    TvUnmapPciAddr(p, 0x1004, 1);
}

TEST_F(PciTest, DmaBuffersAreSharedWithTheDeviceAndFreed) {
    ASSERT_EQ(TvPciRegisterHandle(), 0);
    dma_t d{};
    dma_t* pd = &d;
    ASSERT_EQ(TvAllocDmaBuf(&pd, 5000), 0);
    EXPECT_EQ(d.seglen, 5000);
    // The last byte of a length that is no multiple of the page size shows that the tail is mapped
    // too.
    d.bufp[4999] = 0x33;
    EXPECT_EQ(FakePci_DeviceMem(static_cast<uint32_t>(d.phys_addr))[4999], 0x33);
    EXPECT_EQ(TvFreeDmaBuf(&pd), 0);
    dma_t e{};
    ASSERT_EQ(TvAllocDMABuf(&e, 4096), 0);
    e.bufp[0] = 0x44;
    EXPECT_EQ(FakePci_DeviceMem(static_cast<uint32_t>(e.phys_addr))[0], 0x44);
    dma_t again{};
    EXPECT_EQ(TvRemapDMABuf(&again, e.phys_addr, 4096), 0);
    EXPECT_EQ(again.bufp[0], 0x44);
    EXPECT_EQ(TvRemapDMABuf(&again, 0, 4096), -1);
    // The remap made a second mapping of the same memory, which freeing the first buffer does not
    // undo, so it is unmapped by hand.
    munmap(again.bufp, 4096);
    EXPECT_EQ(TvFreeDMABuf(&e), 0);
    TV_IRQ_SHMEM s{};
    s.numBytes = 8192;
    ASSERT_EQ(TvIrqAllocShmem(&s), 0);
    // The kernel address is the physical one with the two top bits set: 0x00100000 would give
    // 0xC0100000.
    EXPECT_EQ(s.kernelAddr, s.physAddr | 0xC0000000ul);
    TvIrqFreeShmem(&s);
    EXPECT_EQ(s.virtualAddr, nullptr);
    EXPECT_EQ(FakePci_DmaInUse(), 0);
}

TEST_F(PciTest, InterruptRoutineAttachesAndMaskingHoldsTheInterrupt) {
    ASSERT_EQ(TvPciRegisterHandle(), 0);
    addCard();
    std::string bin = mDir + "/common/bin";
    std::string cmd = "mkdir -p " + bin;
    ASSERT_EQ(system(cmd.c_str()), 0);
    writeFile(bin + "/irqmod.ko", "module", 0600);
    writeFile(mDir + "/insmod", "#!/bin/sh\necho \"$@\" > " + mDir + "/inserted\n", 0700);
    std::string insmod = mDir + "/insmod";
    gTvInsmodPath = insmod.c_str();
    setenv("REDHAWK_TAVORT_ROOT", mDir.c_str(), 1);
    FakePci_AddSymbol("irqmod", "my_isr", 0xC0DE0000u);
    pci_board_struct b = board();
    ASSERT_EQ(TvPciFindDevice(&b), 1);
    // A module name that holds a path is refused with 0, the value that means no interrupt was
    // attached.
    EXPECT_EQ(tv_irq_pci_attach(&b, "../irqmod", "my_isr", nullptr), 0ul);
    EXPECT_EQ(tv_irq_pci_attach(&b, "irqmod", "no_isr", nullptr), 0ul);
    EXPECT_TRUE(printed("PCI IRQ attach: error getting symbol no_isr"));
    const unsigned long iid = tv_irq_pci_attach(&b, "irqmod", "my_isr", nullptr);
    ASSERT_NE(iid, 0ul);
    EXPECT_EQ(slurp(mDir + "/inserted"), bin + "/irqmod.ko\n") << "no -f: a module is never forced";
    FakePci_RaiseIrq(static_cast<uint32_t>(iid));
    EXPECT_EQ(FakePci_WaitIrq(static_cast<uint32_t>(iid), 1000), 1);
    EXPECT_EQ(tv_mask_and_ack_irq(iid), 0);
    FakePci_RaiseIrq(static_cast<uint32_t>(iid));
    // The wait is expected to run out, so it is kept at 20 ms; the waits that expect an interrupt
    // allow 1000 ms. The interrupt raised here is delivered after the unmasking below.
    EXPECT_EQ(FakePci_WaitIrq(static_cast<uint32_t>(iid), 20), 0) << "held while masked";
    EXPECT_EQ(tv_unmask_irq(iid), 0);
    EXPECT_EQ(FakePci_WaitIrq(static_cast<uint32_t>(iid), 1000), 1);
    EXPECT_EQ(tv_int_pci_detach(iid), 0);
    EXPECT_NE(tv_unmask_irq(iid), 0);
    unsetenv("REDHAWK_TAVORT_ROOT");
    EXPECT_EQ(tv_irq_pci_attach(&b, "irqmod", "my_isr", nullptr), 0ul);
    EXPECT_TRUE(printed("tv_irq_pci_attach Error : REDHAWK_TAVORT_ROOT is not defined"));
}

std::atomic<bool> gBadJoinerBack{false};
std::atomic<int> gPollsAfterBack{0};
// Stops the creator only when it keeps waiting after the failed joiner has returned (one poll may
// race with the joiner's arrival).
int stopAfterJoinerBack() { return gBadJoinerBack.load() && gPollsAfterBack.fetch_add(1) >= 1; }

TEST_F(PciTest, ThreadThatCannotBeBoundStillReleasesTheMeeting) {
    int mask = 0;
    ASSERT_EQ(TvGetAssignedCpuMask(&mask), 0);
    // The lowest core the process may use, as a one-bit mask: an assigned mask of 0xC gives 0x4.
    const unsigned one = 1u << __builtin_ctz(static_cast<unsigned>(mask));
    // A core past the machine's configured ones: the process's own cores (what the placement
    // sees when it runs pinned) leave out cores the machine does have.
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured <= 0 || configured >= 32) GTEST_SKIP() << "needs a core number the machine lacks";
    // Cores count from 0, so on a machine with 8 of them bit 8 (0x100) names none. The check above
    // keeps the shift within 32 bits.
    const unsigned bad = 1u << configured;
    // The process id makes it unlikely that two runs at the same time meet in one segment. The
    // range 20000 to 39999 does not overlap the next test's, which starts at 40000.
    const int inst = 20000 + getpid() % 20000;
    int created = -1;
    std::thread creator([&] { created = TvLockMaskedCpus(2, one, inst, stopAfterJoinerBack, 1, 0, 0, 0, 0); });
    EXPECT_EQ(TvLockMaskedCpus(2, bad, inst, nullptr, 0, 0, 0, 0, 0), 22) << "the binding failure is returned";
    gBadJoinerBack = true;
    // The result is written by the other thread and may be read once that thread has been joined.
    creator.join();
    EXPECT_EQ(created, 0) << "the creator was held at the meeting";
    TvAssignCpuMask(static_cast<unsigned>(mask));
}

TEST_F(PciTest, ShieldLayerMeetsAndRefusesWhatNeedsPrivilege) {
    // One thread needs no meeting; two meet through the segment, which is gone afterwards.
    const int inst = 40000 + getpid() % 20000;
    int mask = 0;
    ASSERT_EQ(TvGetAssignedCpuMask(&mask), 0);
    const unsigned one = 1u << __builtin_ctz(static_cast<unsigned>(mask));
    EXPECT_EQ(TvLockMaskedCpus(1, one, inst, nullptr, 1, 0, 0, 0, 0), 0);
    int arrived = -1;
    // The joiner may arrive before the creator has made the segment; it then waits for it, as
    // there is no stop function to end the wait.
    std::thread joiner([&] { arrived = TvLockMaskedCpus(2, one, inst, nullptr, 0, 0, 0, 0, 0); });
    EXPECT_EQ(TvLockMaskedCpus(2, one, inst, nullptr, 1, 0, 0, 0, 0), 0);
    joiner.join();
    EXPECT_EQ(arrived, 0);
    char name[64];
    snprintf(name, sizeof name, "/dev/shm/TV_CPUU_SYNC_%d", inst);
    EXPECT_NE(access(name, F_OK), 0);
    // Asks for interrupt shielding on the one core. The refusal is printed, yet the call still
    // succeeds.
    EXPECT_EQ(TvLockMaskedCpus(1, one, inst, nullptr, 1, 0, 0, one, 0), 0);
    EXPECT_TRUE(printed("Interrupt masking refused"));
    // The meetings bound this thread to one core; the saved mask gives it back the full set.
    TvAssignCpuMask(static_cast<unsigned>(mask));
    // Without a creator the joiner gives up when told to stop.
    EXPECT_EQ(TvLockMaskedCpus(2, one, inst, [] { return 1; }, 0, 0, 0, 0, 0), 4);
    EXPECT_EQ(page_all(0, 1 << 20), 0);
    EXPECT_EQ(page_all(16, 1 << 20), 22) << "more heap blocks than the stack area holds";
    gLines.clear();
    // The outcome depends on the privileges and limits of the user who runs the test, so either is
    // accepted, but a failure must have been reported.
    const int l = lock_all(0, 0);
    if (l != 0) {
        EXPECT_TRUE(printed("Memory locking refused"));
    }
    munlockall();
    if (geteuid() != 0) {
        gLines.clear();
        EXPECT_NE(TvInitIOAccess(), 0);
        EXPECT_TRUE(printed("Direct I/O access refused"));
    }
}

}  // namespace
