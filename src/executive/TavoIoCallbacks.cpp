// The I/O callback registry: see TavoIoCallbacks.h.
#include "executive/TavoIoCallbacks.h"

#include <cmath>
#include <cstdlib>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"

// Nodes of this type hang in two shapes. headAfterInit and headClose are flat lists, linked by
// next_Prio in priority order whatever the sample time. The other five are grouped:
// next_SampleTime links one head per sample time, and next_Prio links the callbacks inside a
// group. Each head must be inserted into, called and freed with the helpers for its own shape.
Element_File_Prio* headAfterInit = nullptr;
Element_File_Prio* headClose = nullptr;
Element_File_Prio* headExecuteIO2 = nullptr;
Element_File_Prio* headPreExecute = nullptr;
Element_File_Prio* headPreMultiRecv = nullptr;
Element_File_Prio* headFirstIO = nullptr;
Element_File_Prio* headPostExecute = nullptr;
// The plain lists keep a tail so that a new callback is appended without a walk, which makes
// callbacks run in registration order. Head and tail are null together.
Element_File* headPause = nullptr;
Element_File* tailPause = nullptr;
Element_File* headFromPause = nullptr;
Element_File* tailFromPause = nullptr;
Element_File* headDuringPause = nullptr;
Element_File* tailDuringPause = nullptr;
Element_File* headSingleStep = nullptr;
Element_File* tailSingleStep = nullptr;
Element_File* headPreReset = nullptr;
Element_File* tailPreReset = nullptr;
Element_File* headEndOfTrim = nullptr;
Element_File* tailEndOfTrim = nullptr;
// Holds at most one node, since a second synchronization source is refused, so it needs no tail.
Element_File* headWait = nullptr;

// Each flag becomes 1 once its list has received a callback and returns to 0 in
// TavoIoCallbacks_Reset.
int ExecuteIO = 0;
int PreExecute = 0;
int PreMultiRecv = 0;
int FirstIO = 0;
int PostExecute = 0;
// These two are raised together when the wait callback is accepted.
int IOSync = 0;
int IORealTime = 0;

// TavoSimulationMode, TavoSyncOS, BaseSampleTime, sampleTimeInterval and nbSampleTime are
// start-up's (TavoStartupState.cpp).

namespace {

// Latch for the first I/O: 1 once it has been handled, 0 again after CB_PreExecute_ResetFirstIO or
// a reset of the registry.
int FirstIOCompleted = 0;
// Null selects malloc. Nodes are released with free(), so a replacement must return memory that
// free() accepts.
void* (*gAllocate)(unsigned long) = nullptr;

void* allocate(unsigned long size)
{
    return gAllocate != nullptr ? gAllocate(size) : malloc(size);
}

// Sample times are computed doubles, so they are compared with an absolute tolerance: 0.001 and
// 0.00100005 are the same time, 0.001 and 0.0010002 are not.
bool sameSampleTime(double a, double b)
{
    return std::fabs(a - b) < 1e-7;
}

void printError(const char* text)
{
    if (global_print_level <= ALWAYS_LEVEL) {
        TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), "%s", text);
    }
}

void noMemory(const char* function)
{
    if (global_print_level <= ALWAYS_LEVEL) {
        TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), "%s: ELEMENT INVALID IN THE FILE",
                       function);
    }
}

// Both links are cleared here because the allocator need not return zeroed memory, and the insert
// helpers rely on null ends: a node that opens a new group keeps these values.
Element_File_Prio* newPrioNode(void* data, TavoIoCallback fn, unsigned priority, double sampleTime)
{
    auto* node = static_cast<Element_File_Prio*>(allocate(sizeof(Element_File_Prio)));
    if (node == nullptr) {
        return nullptr;
    }
    node->Struct = data;
    node->pF = fn;
    // Only the low eight bits count, so 255 is the last priority and 256 wraps to 0, the first.
    node->priority = static_cast<unsigned char>(priority & 0xFFu);
    node->sample_time = sampleTime;
    node->next_SampleTime = nullptr;
    node->next_Prio = nullptr;
    return node;
}

// Inserts in front of the first node whose priority is strictly greater (equal ones keep their order).
void insertByPriority(Element_File_Prio** first, Element_File_Prio* node)
{
    if (*first == nullptr || node->priority < (*first)->priority) {
        node->next_Prio = *first;
        *first = node;
        return;
    }
    Element_File_Prio* at = *first;
    // With priorities 10, 50, 50, 90 and a new 50, the walk stops on the second 50 and the node
    // lands in front of 90.
    while (at->next_Prio != nullptr && at->next_Prio->priority <= node->priority) {
        at = at->next_Prio;
    }
    node->next_Prio = at->next_Prio;
    at->next_Prio = node;
}

// Keeps one group per sample time, with the lowest priority number as group head. Groups stand in
// the order in which their sample times first appeared, and only a group head carries a
// next_SampleTime link.
void insertGrouped(Element_File_Prio** head, Element_File_Prio* node)
{
    if (*head == nullptr) {
        *head = node;
        return;
    }
    Element_File_Prio* previous = nullptr;
    Element_File_Prio* group = *head;
    while (group != nullptr && !sameSampleTime(group->sample_time, node->sample_time)) {
        previous = group;
        group = group->next_SampleTime;
    }
    // The list was not empty, so the search passed at least one group and previous is set.
    if (group == nullptr) {
        previous->next_SampleTime = node;
        return;
    }
    // Strictly lower only: a node with the same priority as the head goes behind it, so equal
    // priorities stay in registration order.
    if (node->priority < group->priority) {
        // The node becomes the group's head and takes the head's place in the chain.
        node->next_SampleTime = group->next_SampleTime;
        node->next_Prio = group;
        // The old head is now an ordinary member. Its chain link was copied to the new head first,
        // otherwise the groups behind it would be lost.
        group->next_SampleTime = nullptr;
        if (previous != nullptr) {
            previous->next_SampleTime = node;
        } else {
            *head = node;
        }
        return;
    }
    // The new priority is not below the head's here, so insertByPriority never replaces the head
    // and passing the address of a local pointer is enough.
    insertByPriority(&group, node);
}

// The flag is raised only after the node is linked; when memory runs out, both list and flag stay
// as they were.
int registerGrouped(Element_File_Prio** head, int* flag, const char* function, void* data, TavoIoCallback fn,
                    unsigned priority, double sampleTime)
{
    Element_File_Prio* node = newPrioNode(data, fn, priority, sampleTime);
    if (node == nullptr) {
        noMemory(function);
        return TAVO_CB_E_NO_MEMORY;
    }
    insertGrouped(head, node);
    *flag = 1;
    return 0;
}

// Flat variant: the sample time is only stored in the node, and callPriorityList filters on it at
// call time.
int registerPriority(Element_File_Prio** head, const char* function, void* data, TavoIoCallback fn,
                     unsigned priority, double sampleTime)
{
    Element_File_Prio* node = newPrioNode(data, fn, priority, sampleTime);
    if (node == nullptr) {
        noMemory(function);
        return TAVO_CB_E_NO_MEMORY;
    }
    insertByPriority(head, node);
    return 0;
}

int registerPlain(Element_File** head, Element_File** tail, const char* function, const char* failureText,
                  void* data, TavoIoCallback fn)
{
    auto* node = static_cast<Element_File*>(allocate(sizeof(Element_File)));
    if (node == nullptr) {
        if (failureText != nullptr) {
            printError(failureText);
        } else {
            noMemory(function);
        }
        return TAVO_CB_E_NO_MEMORY;
    }
    node->Struct = data;
    node->pF = fn;
    node->next = nullptr;
    // For an empty list the old tail is not read, which lets Register_CB_WaitForTimer pass a fresh
    // local one.
    if (*head == nullptr) {
        *head = node;
    } else {
        (*tail)->next = node;
    }
    *tail = node;
    return 0;
}

// Runs the single group that matches the sample time, lowest priority number first; without a
// match nothing runs. The next link is read after each callback returns, so a callback must not
// reset the registry.
void callGroup(Element_File_Prio* head, double sampleTime)
{
    Element_File_Prio* group = head;
    while (group != nullptr && !sameSampleTime(group->sample_time, sampleTime)) {
        group = group->next_SampleTime;
    }
    for (Element_File_Prio* node = group; node != nullptr; node = node->next_Prio) {
        if (node->pF != nullptr) {
            node->pF(node->Struct);
        }
    }
}

// The list mixes sample times, so it is walked to the end. With (prio 10, 0.0), (20, 0.001), (30,
// 0.0) and a call for 0.0, the callbacks with priorities 10 and 30 run.
void callPriorityList(Element_File_Prio* head, double sampleTime, const char* eventName)
{
    if (global_print_level <= DEB_ALL_LEVEL) {
        TavoPrintDebug(TAVO_TRACE_INFO, TavoPrintFileColumn(__FILE__), "Searching call back %s for sample time %f ...",
                       eventName, sampleTime);
    }
    for (Element_File_Prio* node = head; node != nullptr; node = node->next_Prio) {
        if (!sameSampleTime(node->sample_time, sampleTime)) {
            continue;
        }
        if (global_print_level <= DEB_ALL_LEVEL) {
            TavoPrintDebug(TAVO_TRACE_INFO, TavoPrintFileColumn(__FILE__), "   Calling prio %d", node->priority);
        }
        // Registration accepts a null function; such a node stays in the list and is skipped.
        if (node->pF != nullptr) {
            node->pF(node->Struct);
        }
    }
}

void callPlain(Element_File* head)
{
    for (Element_File* node = head; node != nullptr; node = node->next) {
        if (node->pF != nullptr) {
            node->pF(node->Struct);
        }
    }
}

void freePrioList(Element_File_Prio** head, bool grouped)
{
    Element_File_Prio* group = *head;
    while (group != nullptr) {
        // The link to the next group sits in the group's head, which the inner loop frees, so it
        // is read first.
        Element_File_Prio* nextGroup = grouped ? group->next_SampleTime : nullptr;
        Element_File_Prio* node = group;
        while (node != nullptr) {
            Element_File_Prio* next = node->next_Prio;
            free(node);
            node = next;
        }
        group = nextGroup;
    }
    *head = nullptr;
}

void freePlain(Element_File** head, Element_File** tail)
{
    for (Element_File* node = *head; node != nullptr;) {
        Element_File* next = node->next;
        free(node);
        node = next;
    }
    *head = nullptr;
    // headWait is freed without a tail, hence the null test.
    if (tail != nullptr) {
        *tail = nullptr;
    }
}

}  // namespace

extern "C" {

int Register_CB_Init(void* GenStruct, TavoIoCallback CB_AfterInit, unsigned priority, double sample_time)
{
    return registerPriority(&headAfterInit, "Register_CB_Init", GenStruct, CB_AfterInit, priority, sample_time);
}

int Register_CB_Close(void* GenStruct, TavoIoCallback CB_Close, unsigned priority, double sample_time)
{
    return registerPriority(&headClose, "Register_CB_Close", GenStruct, CB_Close, priority, sample_time);
}

int Register_CB_ExecuteIO2(void* GenStruct, TavoIoCallback CB_ExecuteIO, unsigned priority, double sample_time)
{
    // Taken before the insertion, so that the warning below appears for the first synchronised I/O
    // callback only and not for each block.
    bool wasEmpty = headExecuteIO2 == nullptr;
    int rc = registerGrouped(&headExecuteIO2, &ExecuteIO, "Register_CB_ExecuteIO2", GenStruct, CB_ExecuteIO,
                             priority, sample_time);
    // True for command-line modes 1, 3 and 4, so the mode must be set before blocks register. The
    // branch only prints: the callback stays registered and 0 is returned.
    if (rc == 0 && wasEmpty && TavoSimulationMode == TAVO_TIMING_SIMULATION && TavoSyncOS != 1) {
        TavoPrintDebug(TAVO_TRACE_WARNING, TavoPrintFileColumn(__FILE__),
                       "Some(s) Synchronised I/O Icon(s) have been detected.\n%sThey will be disabled since non "
                       "synchronise mode was selected.",
                       "          ");
    }
    return rc;
}

int Register_CB_ExecuteIO(void* GenStruct, TavoIoCallback CB_ExecuteIO)
{
    // Files the callback under sample time 0.0 with middle priority 50, so it runs when
    // CB_TavoExecuteIO is called for 0.0.
    return Register_CB_ExecuteIO2(GenStruct, CB_ExecuteIO, 50, 0.0);
}

int Register_CB_PreExecute(void* GenStruct, TavoIoCallback CB_PreExecute, unsigned priority, double sample_time)
{
    return registerGrouped(&headPreExecute, &PreExecute, "Register_CB_PreExecute", GenStruct, CB_PreExecute,
                           priority, sample_time);
}

int Register_CB_PreMultiRecv(void* GenStruct, TavoIoCallback CB_PreMultiRecv, unsigned priority,
                             double sample_time)
{
    return registerGrouped(&headPreMultiRecv, &PreMultiRecv, "Register_CB_PreMultiRecv", GenStruct,
                           CB_PreMultiRecv, priority, sample_time);
}

int Register_CB_PostExecute(void* GenStruct, TavoIoCallback CB_PostExecute, unsigned priority,
                            double sample_time)
{
    return registerGrouped(&headPostExecute, &PostExecute, "Register_CB_PostExecute", GenStruct, CB_PostExecute,
                           priority, sample_time);
}

int Register_CB_FirstIO(void* GenStruct, TavoIoCallback CB_FirstIO, unsigned priority, double sample_time)
{
    // A non-empty list means the re-arming callback is already in the pre-execute list; adding it
    // again would be redundant.
    if (headFirstIO != nullptr) {
        return registerGrouped(&headFirstIO, &FirstIO, "Register_CB_FirstIO", GenStruct, CB_FirstIO, priority,
                               sample_time);
    }
    // The first one comes with the pre-execute callback that re-arms the trigger: both or neither,
    // so that a success means a first I/O at every run.
    Element_File_Prio* reset = newPrioNode(nullptr, CB_PreExecute_ResetFirstIO, 50, 0.0);
    if (reset == nullptr) {
        noMemory("Register_CB_FirstIO");
        return TAVO_CB_E_NO_MEMORY;
    }
    int rc = registerGrouped(&headFirstIO, &FirstIO, "Register_CB_FirstIO", GenStruct, CB_FirstIO, priority,
                             sample_time);
    // The reset node is not linked anywhere yet, so freeing it undoes everything.
    if (rc != 0) {
        free(reset);
        return rc;
    }
    // Linking cannot fail, which is why it comes last. insertGrouped does not touch the flag, so
    // PreExecute is raised by hand. The latch is then cleared whenever CB_TavoPreExecute runs for
    // sample time 0.0.
    insertGrouped(&headPreExecute, reset);
    PreExecute = 1;
    return 0;
}

int Register_CB_Pause(void* GenStruct, TavoIoCallback CB_Pause)
{
    return registerPlain(&headPause, &tailPause, "Register_CB_Pause", nullptr, GenStruct, CB_Pause);
}

int Register_CB_FromPause(void* GenStruct, TavoIoCallback CB_FromPause)
{
    return registerPlain(&headFromPause, &tailFromPause, "Register_CB_FromPause", nullptr, GenStruct,
                         CB_FromPause);
}

int Register_CB_DuringPause(void* GenStruct, TavoIoCallback CB_DuringPause)
{
    return registerPlain(&headDuringPause, &tailDuringPause, "Register_CB_DuringPause",
                         "Register_CB_DuringPause: INSUFFICIENT MEMORY", GenStruct, CB_DuringPause);
}

int Register_CB_SingleStep(void* GenStruct, TavoIoCallback CB_SingleStep)
{
    return registerPlain(&headSingleStep, &tailSingleStep, "Register_CB_SingleStep", nullptr, GenStruct,
                         CB_SingleStep);
}

int Register_CB_PreReset(void* GenStruct, TavoIoCallback CB_PreReset)
{
    return registerPlain(&headPreReset, &tailPreReset, "Register_CB_PreReset", nullptr, GenStruct, CB_PreReset);
}

int Register_CB_EndOfTrim(void* GenStruct, TavoIoCallback CB_EndOfTrim)
{
    return registerPlain(&headEndOfTrim, &tailEndOfTrim, "Register_CB_EndOfTrim", nullptr, GenStruct,
                         CB_EndOfTrim);
}

int Register_CB_WaitForTimer(void* GenStruct, TavoIoCallback CB_WaitForTimer)
{
    // The first source keeps its place and the second is refused; only TavoIoCallbacks_Reset frees
    // the place.
    if (headWait != nullptr) {
        printError("Register_CB_WaitForTimer error: The model contains more than one synchronization source.");
        printError("Possible causes are :");
        printError("The real-time synchronization mode must be set to 'Hardware Synchronized', because the model "
                   "contains an Hardware Synchronization I/O block (Tvsync, TvCtrl),");
        printError("or The model contains two or more Hardware Synchronization I/O blocks set in 'Master' mode,");
        printError("or The Hardware Synchronization I/O blocks in the model rely on an TvConfigSync block for "
                   "selecting the synchronization 'Master', and the TvConfigSync block is missing in the model.");
        return TAVO_CB_E_SECOND_SYNC_SOURCE;
    }
    Element_File* tail = nullptr;
    int rc = registerPlain(&headWait, &tail, "Register_CB_WaitForTimer", nullptr, GenStruct, CB_WaitForTimer);
    if (rc == 0) {
        IOSync = 1;
        IORealTime = 1;
    }
    return rc;
}

void CB_TavoAfterInit(double sample_time)
{
    callPriorityList(headAfterInit, sample_time, "INIT");
}

void CB_TavoClose(double sample_time)
{
    callPriorityList(headClose, sample_time, "CLOSE");
}

void CB_TavoExecuteIO(double sample_time)
{
    callGroup(headExecuteIO2, sample_time);
}

void CB_TavoPreExecute(double sample_time)
{
    callGroup(headPreExecute, sample_time);
}

void CB_TavoPreMultiRecv(double sample_time)
{
    callGroup(headPreMultiRecv, sample_time);
}

void CB_TavoFirstIO(double sample_time)
{
    callGroup(headFirstIO, sample_time);
}

void CB_TavoPostExecute(double sample_time)
{
    callGroup(headPostExecute, sample_time);
}

void CB_TavoPause(void)
{
    callPlain(headPause);
}

void CB_TavoFromPause(void)
{
    callPlain(headFromPause);
}

void CB_TavoDuringPause(void)
{
    callPlain(headDuringPause);
}

void CB_TavoSingleStep(void)
{
    callPlain(headSingleStep);
}

void CB_TavoPreReset(void)
{
    callPlain(headPreReset);
}

void CB_TavoEndOfTrim(void)
{
    callPlain(headEndOfTrim);
}

void CB_TavoWaitForTimer(void)
{
    // Returns at once when no synchronization source is registered.
    if (headWait != nullptr && headWait->pF != nullptr) {
        headWait->pF(headWait->Struct);
    }
}

// Handles the first I/O once per arming: the 0.0 group, then the base-step group, then each slower
// sample time that is due at the current step. Further calls do nothing until the pre-execute
// callback clears the latch.
void CB_TavoExecuteFirstIO(void)
{
    if (FirstIOCompleted) {
        return;
    }
    // Set before the callbacks run, so a nested call returns at once, and set even when no first
    // I/O is registered.
    FirstIOCompleted = 1;
    if (!FirstIO) {
        return;
    }
    callGroup(headFirstIO, 0.0);
    callGroup(headFirstIO, BaseSampleTime);
    // The slower rates need a positive base step to divide by, the interval table and the step
    // counter. The two calls above need none of these and have already been made.
    if (BaseSampleTime <= 0.0 || sampleTimeInterval == nullptr || TavoActualStep == nullptr) {
        return;
    }
    // Adding one half before the cast rounds a non-negative value to the nearest integer, so
    // 6.9999999 counts as step 7 and not 6.
    long step = static_cast<long>(TavoReadActualStep() + 0.5);
    for (int i = 0; i < nbSampleTime; ++i) {
        // The interval in base steps, rounded likewise: 0.003 over 0.001 gives 3 even if the
        // quotient falls slightly short.
        long period = static_cast<long>(sampleTimeInterval[i] / BaseSampleTime + 0.5);
        // A period of 3 is due at steps 1, 4 and 7. A period of 1 always leaves remainder 0, so
        // the base rate is not run a second time here. A period of 0, as from an interval of 0.0,
        // is excluded before it could divide.
        if (period > 0 && step % period == 1) {
            callGroup(headFirstIO, sampleTimeInterval[i]);
        }
    }
}

// Registered with null data by Register_CB_FirstIO; the parameter exists only to fit the callback
// type.
void CB_PreExecute_ResetFirstIO(void* /*ignored*/)
{
    FirstIOCompleted = 0;
}

// Frees the nodes but not the structures the callers registered, and keeps the chosen allocator.
// The second argument must match the list's shape: false on a grouped list would free its first
// group only. The first-I/O and pre-execute lists are emptied together, so the next first-I/O
// registration adds its re-arming callback again.
void TavoIoCallbacks_Reset(void)
{
    freePrioList(&headAfterInit, false);
    freePrioList(&headClose, false);
    freePrioList(&headExecuteIO2, true);
    freePrioList(&headPreExecute, true);
    freePrioList(&headPreMultiRecv, true);
    freePrioList(&headFirstIO, true);
    freePrioList(&headPostExecute, true);
    freePlain(&headPause, &tailPause);
    freePlain(&headFromPause, &tailFromPause);
    freePlain(&headDuringPause, &tailDuringPause);
    freePlain(&headSingleStep, &tailSingleStep);
    freePlain(&headPreReset, &tailPreReset);
    freePlain(&headEndOfTrim, &tailEndOfTrim);
    freePlain(&headWait, nullptr);
    // The flags must drop with the lists, since they tell whether the lists hold anything.
    ExecuteIO = PreExecute = PreMultiRecv = FirstIO = PostExecute = IOSync = IORealTime = 0;
    FirstIOCompleted = 0;
}

// Applies to nodes allocated from now on; null returns to malloc.
void TavoIoCallbacks_SetAllocator(void* (*allocate)(unsigned long size))
{
    gAllocate = allocate;
}

}  // extern "C"
