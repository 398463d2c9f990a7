// Preparation of a model process for real-time running: its memory is locked (no page fault can
// delay a step) and the processor latency request is held at its lowest (no deep idle state
// delays a wake-up). Both are settings:
//   TAVO_LOCK_MEMORY      "ON" (default) or "OFF": lock of present and future memory (of the
//                         machine's node registry only the header and this process's slot);
//   TAVO_CPU_DMA_LATENCY  microseconds to request through /dev/cpu_dma_latency (default 0), or
//                         "OFF" to leave the machine's setting.
// Without the privilege each prints a warning saying what is lost and how to silence it; the run
// goes on. The latency request holds while the process keeps the device open: until it exits.
//
// Thread-safety: main thread, once, at the late start-up (before the loop runs); only the lock of
// present memory runs on a thread of its own, between the start and the await.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 0 when both were applied or switched off; otherwise the bits of what could not be applied:
// TAVO_RT_PREP_NO_LOCK, TAVO_RT_PREP_NO_LATENCY. Bad setting values are refused with a message
// (default used).
enum { TAVO_RT_PREP_NO_LOCK = 1, TAVO_RT_PREP_NO_LATENCY = 2 };
// TavoStartRealTimeProcess then TavoAwaitRealTimeProcess.
int TavoPrepareRealTimeProcess(void);
// The same in two halves: the start asks for both (memory mapped from then on is locked as it is
// mapped) and locks the memory present on a thread of its own while start-up goes on; the await
// waits for that lock, which the first step needs whole. Each returns its bits as above; the await
// returns 0 at once when no lock is under way (TavoEndRealTimeProcess awaits it too).
int TavoStartRealTimeProcess(void);
int TavoAwaitRealTimeProcess(void);
// 1 when TavoStartRealTimeProcess will lock the memory: a real-time run whose TAVO_LOCK_MEMORY is
// not OFF, in a build that can lock; else 0. Says nothing. Any thread, once the simulation mode is
// known (start-up after the command line).
int TavoMemoryLockAsked(void);
// Notes the cores of the process before its main thread takes its own core: the lock thread runs
// there, beside the main thread's start-up.
void TavoNoteProcessCores(void);
// Ends the lock of future memory TavoPrepareRealTimeProcess asked for, once the loop is over: the
// close-down maps and unmaps segments (the whole node registry among them), which that lock would
// make fault in whole. Mappings made from then on are locked only as they are touched; the memory
// locked so far stays locked until the process ends. Nothing when the memory was not locked.
void TavoEndRealTimeProcess(void);

#ifdef __cplusplus
}
#endif
