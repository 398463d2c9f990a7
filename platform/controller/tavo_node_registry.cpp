// tavo_node_registry: the controller's hand on the machine's node registry (the shared segment every
// model process registers in). "create" opens it or creates it empty and prints "created" or
// "exists"; "hold" creates it, takes a slot of its own so that the registry is not destroyed by the
// last model process leaving while others are still to come, prints "holding", and gives the slot
// back when its standard input closes, after reclaiming the slots and segments of dead processes (the registry is then destroyed when it is empty);
// "remove-if-empty" removes it when no process is registered and prints "removed" or "kept".
// Exit status 0, or 1 on failure.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "executive/TavoNodeRegistry.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: tavo_node_registry create|remove-if-empty\n");
        return 1;
    }
    if (strcmp(argv[1], "create") == 0) {
        int existed = TavoSharedMem_DoExist();
        TAVORT_ShMem* shm = nullptr;
        int hd = 0;
        TAVORT_ShM_SEMS sems{};
        if (CreateTavoSharedMem(&shm, &hd, &sems, TAVORT_VERSION) != 0) {
            fprintf(stderr, "tavo_node_registry: cannot create the node registry\n");
            return 1;
        }
        TavoSharedMem_Close(shm, hd);
        printf("%s\n", existed ? "exists" : "created");
        return 0;
    }
    if (strcmp(argv[1], "hold") == 0) {
        TAVORT_ShMem* shm = nullptr;
        TAVORT_ShM_SS* slot = nullptr;
        int hd = 0;
        TAVORT_ShM_SEMS sems{};
        if (CreateTavoSharedMem(&shm, &hd, &sems, TAVORT_VERSION) != 0) {
            fprintf(stderr, "tavo_node_registry: cannot create the node registry\n");
            return 1;
        }
        TavoSharedMem_Close(shm, hd);
        int r = InitTavoSharedMem(&shm, &slot, &hd, &sems);
        if (r != 0 && r != 1) {
            // The registry said why (a damaged registry in use names its file and version word).
            static const char* const kCauses[] = {"", "", "its lock stays taken", "no free slot",
                                                  "damaged or of another version, and in use"};
            fprintf(stderr, "tavo_node_registry: cannot register in the node registry /dev/shm/%s (%d%s%s)\n",
                    TavoSharedMem_GetName(), r, r >= 2 && r <= 4 ? ": " : "", r >= 2 && r <= 4 ? kCauses[r] : "");
            return 1;
        }
        // The mapping stays while the slot is held: the registry counts as in use.
        printf("holding\n");
        fflush(stdout);
        char buf[64];
        while (fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        // Slots and per-process segments of partitions that died are reclaimed before leaving.
        CheckTavoSharedMem();
        CloseTavoSharedMem(static_cast<int>(getpid()), 0, 0);
        TavoSharedMem_Close(shm, hd);
        return 0;
    }
    if (strcmp(argv[1], "remove-if-empty") == 0) {
        TAVORT_ShMem* shm = nullptr;
        int hd = 0;
        TAVORT_ShM_SEMS sems{};
        if (TavoSharedMem_Open(&shm, &hd, &sems) != 0) {
            printf("removed\n");
            return 0;
        }
        TavoShMem_Stats st = TavoSharedMem_GetStats(shm);
        TavoSharedMem_Close(shm, hd);
        if (st.connectionCnt != 0) {
            printf("kept\n");
            return 0;
        }
        char name[256];
        snprintf(name, sizeof name, "/%s", TavoSharedMem_GetName());
        shm_unlink(name);
        printf("removed\n");
        return 0;
    }
    fprintf(stderr, "tavo_node_registry: unknown command %s\n", argv[1]);
    return 1;
}
