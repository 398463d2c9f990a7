// CPU assignment of the partitions of this machine (see TavoCores.h).
// Stateless apart from the remembered node and the affinity mask taken at the first call, so every
// process of a machine computes the same placement from the same environment.
#include "system/TavoCores.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr int MAP_SIZE = 65;
// Bounds the parse of an outside text; far beyond any real model.
constexpr int MAX_PAIRS = 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Walks the (node number, word) pairs of a node-map text. A key of 0 or a key that is not a
// number ends the list; a value missing at the end of the text is empty.
class PairReader {
public:
    explicit PairReader(char const* text) : mPos(text) {}

    bool next(int& key, char const*& value, int& length) {
        if (mPos == nullptr || mCount >= MAX_PAIRS) {
            return false;
        }
        char* end = nullptr;
        errno = 0;
        long number = std::strtol(mPos, &end, 10);
        if (end == mPos || number == 0 || errno == ERANGE || number > INT_MAX || number < INT_MIN) {
            mPos = nullptr;
            return false;
        }
        char const* p = end;
        while (*p != '\0' && isBlank(*p)) {
            ++p;
        }
        char const* word = p;
        while (*p != '\0' && !isBlank(*p)) {
            ++p;
        }
        key = static_cast<int>(number);
        value = word;
        length = static_cast<int>(p - word);
        mPos = p;
        ++mCount;
        return true;
    }

private:
    char const* mPos;
    int mCount = 0;
};

// Finds the value word of a node; false when the node is not listed.
bool findValue(char const* text, int node, char const*& value, int& length) {
    PairReader reader(text);
    int key = 0;
    while (reader.next(key, value, length)) {
        if (key == node) {
            return true;
        }
    }
    return false;
}

// The partitions of the node's machine (hosts equal as whole words), ascending and without
// repeats, at most MAP_SIZE of them. Returns the count, 0 when the node is not in a non-empty
// map. Without a map (or with an empty one) the machine holds just the node.
int machineNodes(int node, int nodes[MAP_SIZE]) {
    char const* text = std::getenv("nODE_mAP_lOG_nAME");
    int key = 0;
    char const* value = nullptr;
    int length = 0;
    bool anyPair = PairReader(text).next(key, value, length);
    if (!anyPair) {
        nodes[0] = node;
        return 1;
    }
    char const* host = nullptr;
    int hostLength = 0;
    if (!findValue(text, node, host, hostLength)) {
        return 0;
    }
    int count = 0;
    PairReader reader(text);
    while (reader.next(key, value, length)) {
        if (length != hostLength || std::memcmp(value, host, static_cast<size_t>(length)) != 0) {
            continue;
        }
        if (std::find(nodes, nodes + count, key) != nodes + count) {
            continue;
        }
        if (count == MAP_SIZE) {
            // Keep the lowest MAP_SIZE numbers: replace the largest when this one is smaller.
            int* largest = std::max_element(nodes, nodes + count);
            if (key < *largest) {
                *largest = key;
            }
            continue;
        }
        nodes[count++] = key;
    }
    std::sort(nodes, nodes + count);
    return count;
}

// Cores of the affinity mask at the first call, core 0 left to the non-real-time threads when
// there is another one. Only cores 0..31 are used: the placement masks are 32 bits wide.
struct AvailableCores {
    int cores[32];
    int count = 0;

    AvailableCores() {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0) {
            for (int c = 0; c < 32; ++c) {
                if (CPU_ISSET(c, &set)) {
                    cores[count++] = c;
                }
            }
        }
        if (count == 0) {
            cores[count++] = 0;
        }
        if (count > 1 && cores[0] == 0) {
            std::memmove(cores, cores + 1, sizeof(int) * static_cast<size_t>(count - 1));
            --count;
        }
    }

    int coreAt(int index) const { return cores[index % count]; }
};

AvailableCores const& availableCores() {
    static AvailableCores const available;
    return available;
}

// 0 until TavoAssignCores succeeded.
std::atomic<int> gNode{0};

// Whether DISABLE_INT selects the node for the high-performance mode.
bool boltSelected(int node) {
    char const* list = std::getenv("DISABLE_INT");
    if (list == nullptr) {
        return false;
    }
    if (strcasecmp(list, "ON") == 0) {
        return true;
    }
    char const* exe = nullptr;
    int exeLength = 0;
    if (!findValue(std::getenv("nODE_mAP_lOG_eXEnAME"), node, exe, exeLength) || exeLength == 0) {
        return false;
    }
    char const* p = list;
    while (*p != '\0') {
        while (*p != '\0' && isBlank(*p)) {
            ++p;
        }
        char const* word = p;
        while (*p != '\0' && !isBlank(*p)) {
            ++p;
        }
        if (p - word == exeLength && strncasecmp(word, exe, static_cast<size_t>(exeLength)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

int TavoAssignCores(int logicalNode) {
    int nodes[MAP_SIZE];
    int count = machineNodes(logicalNode, nodes);
    int* at = std::find(nodes, nodes + count, logicalNode);
    if (at == nodes + count) {
        return -1;
    }
    gNode.store(logicalNode);
    return availableCores().coreAt(static_cast<int>(at - nodes));
}

unsigned TavoSetAssignedCores(int map[65]) {
    int node = gNode.load();
    if (node == 0 || map == nullptr) {
        return 0;
    }
    int nodes[MAP_SIZE];
    int count = machineNodes(node, nodes);
    AvailableCores const& available = availableCores();
    unsigned mask = 0;
    for (int i = 0; i < count; ++i) {
        map[i] = available.coreAt(i);
        mask |= 1u << (map[i] % 32);
    }
    // Entries past this machine's partitions still name a usable core, so a caller whose index
    // counts differently never binds to garbage; they add nothing to the mask.
    for (int i = count; i < MAP_SIZE; ++i) {
        map[i] = available.coreAt(i);
    }
    return mask;
}

int TavoIsHighPerformanceModeEnabled(void) {
    int node = gNode.load();
    if (node == 0) {
        return 0;
    }
    char const* mode = std::getenv("TAVO_HIGH_PERFORMANCE");
    if (mode == nullptr || std::strcmp(mode, "ON") != 0) {
        return 0;
    }
    return boltSelected(node) ? 1 : 0;
}

int TavoGetLocalNodeCount(void) {
    int node = gNode.load();
    if (node == 0) {
        return 1;
    }
    int nodes[MAP_SIZE];
    int count = machineNodes(node, nodes);
    return count > 0 ? count : 1;
}

int TavoGetNumAssignedCores(void) {
    return gNode.load() != 0 ? 1 : 0;
}

void TavoEnableWorkers(void) {}

}  // extern "C"
