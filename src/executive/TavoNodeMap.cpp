// Node map read from the environment (see TavoNodeMap.h).
#include "executive/TavoNodeMap.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

const char kLogName[] = "nODE_mAP_lOG_nAME";
const char kLogSubSysName[] = "nODE_mAP_lOG_sUBsYSnAME";
const char kLogExeName[] = "nODE_mAP_lOG_eXEnAME";
const char kNameIpAddr[] = "nODE_mAP_nAME_iPaDDR";
const char kNameViaName[] = "nODE_mAP_nAME_vIAnAME";
const char kDisableInt[] = "DISABLE_INT";

char gHostNameBuf[TAVO_NODE_MAP_NAME_SIZE];
char gSubSysNameBuf[TAVO_NODE_MAP_NAME_SIZE];
char gExeNameBuf[TAVO_NODE_MAP_NAME_SIZE];

struct Word {
    const char* text;
    size_t len;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next white-space separated word at *cursor; false at the end of the text.
bool nextWord(const char** cursor, Word* word) {
    const char* p = *cursor;
    while (*p != '\0' && isBlank(*p)) ++p;
    if (*p == '\0') {
        *cursor = p;
        word->text = p;
        word->len = 0;
        return false;
    }
    const char* start = p;
    while (*p != '\0' && !isBlank(*p)) ++p;
    word->text = start;
    word->len = static_cast<size_t>(p - start);
    *cursor = p;
    return true;
}

bool wordEquals(const Word& a, const Word& b) {
    return a.len == b.len && memcmp(a.text, b.text, a.len) == 0;
}

bool wordEqualsNoCase(const Word& a, const char* b) {
    return strlen(b) == a.len && strncasecmp(a.text, b, a.len) == 0;
}

// A positive decimal number filling the whole word; 0 otherwise (which ends a node list).
int wordToNode(const Word& w) {
    if (w.len == 0 || w.len > 10) return 0;
    long long value = 0;
    for (size_t i = 0; i < w.len; ++i) {
        char c = w.text[i];
        if (i == 0 && c == '+' && w.len > 1) continue;
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value > 0 && value <= 0x7FFFFFFF ? static_cast<int>(value) : 0;
}

char* copyWord(char* buffer, size_t size, const Word& w) {
    size_t n = w.len < size - 1 ? w.len : size - 1;
    memcpy(buffer, w.text, n);
    buffer[n] = '\0';
    return buffer;
}

// Walks the (node, value) pairs of a node-keyed list. A missing value at the end reads as "".
struct NodePairs {
    const char* cursor;
    int seen;
};

NodePairs beginPairs(const char* text) {
    NodePairs pairs = {text != nullptr ? text : "", 0};
    return pairs;
}

bool nextNodePair(NodePairs* pairs, int* node, Word* value) {
    if (pairs->seen >= TAVO_NODE_MAP_MAX_PAIRS) return false;
    Word key;
    if (!nextWord(&pairs->cursor, &key)) return false;
    *node = wordToNode(key);
    if (*node == 0) return false;
    nextWord(&pairs->cursor, value);
    ++pairs->seen;
    return true;
}

// Same for (word, value) pairs of a host-keyed list.
bool nextNamePair(NodePairs* pairs, Word* key, Word* value) {
    if (pairs->seen >= TAVO_NODE_MAP_MAX_PAIRS) return false;
    if (!nextWord(&pairs->cursor, key)) return false;
    nextWord(&pairs->cursor, value);
    ++pairs->seen;
    return true;
}

// The value listed for `node` in the node-keyed variable `var`; false when unset or not listed.
bool findNodeValue(const char* var, int node, Word* value) {
    const char* text = getenv(var);
    if (text == nullptr) return false;
    NodePairs pairs = beginPairs(text);
    int key = 0;
    Word v;
    while (nextNodePair(&pairs, &key, &v)) {
        if (key == node) {
            *value = v;
            return true;
        }
    }
    return false;
}

char* nodeValueInto(const char* var, int node, char* buffer) {
    Word value;
    if (!findNodeValue(var, node, &value)) return nullptr;
    return copyWord(buffer, TAVO_NODE_MAP_NAME_SIZE, value);
}

// Machine membership of `node`: how many other nodes share its host, how many of those have a
// smaller number, and (optionally) which they are.
struct Machine {
    bool known;        // the map is set and lists the node
    int others;        // other nodes on the same host
    int lowerOthers;   // of those, nodes with a smaller number
};

Machine machineOf(int node, int* list, int listCap) {
    Machine m = {false, 0, 0};
    Word host;
    if (!findNodeValue(kLogName, node, &host)) return m;
    m.known = true;
    NodePairs pairs = beginPairs(getenv(kLogName));
    int key = 0;
    Word otherHost;
    while (nextNodePair(&pairs, &key, &otherHost)) {
        if (key == node || !wordEquals(host, otherHost)) continue;
        if (list != nullptr && 1 + m.others < listCap) list[1 + m.others] = key;
        ++m.others;
        if (key < node) ++m.lowerOthers;
    }
    return m;
}

}  // namespace

extern "C" {

NodeReturn GetAllLogicalNodesOfModel(void) {
    NodeReturn result;
    memset(&result, 0, sizeof(result));
    const char* text = getenv(kLogName);
    if (text == nullptr) {
        result.err = 1;
        return result;
    }
    NodePairs pairs = beginPairs(text);
    int key = 0;
    int count = 0;
    Word name;
    while (nextNodePair(&pairs, &key, &name)) {
        if (count == 0) {
            result.Master = static_cast<uint32_t>(key);
        } else {
            result.Slave[count - 1] = static_cast<uint32_t>(key);
        }
        ++count;
    }
    return result;
}

char* GetHostNameFromLogNode(int node) {
    return nodeValueInto(kLogName, node, gHostNameBuf);
}

char* GetSubSysNameFromLogNode(int node) {
    return nodeValueInto(kLogSubSysName, node, gSubSysNameBuf);
}

char* GetExeNameFromLogNode(int node) {
    return nodeValueInto(kLogExeName, node, gExeNameBuf);
}

int GetLogNodeFromSubSysName(const char* subSysName) {
    const char* text = getenv(kLogSubSysName);
    if (text == nullptr || subSysName == nullptr) return 0;
    size_t len = strlen(subSysName);
    NodePairs pairs = beginPairs(text);
    int key = 0;
    Word name;
    while (nextNodePair(&pairs, &key, &name)) {
        if (name.len >= len && strncasecmp(name.text, subSysName, len) == 0) return key;
    }
    return 0;
}

int TavoAllSubsysLocal(void) {
    const char* text = getenv(kLogName);
    if (text == nullptr) return 1;
    NodePairs pairs = beginPairs(text);
    int key = 0;
    Word first;
    Word host;
    if (!nextNodePair(&pairs, &key, &first)) return 1;
    while (nextNodePair(&pairs, &key, &host)) {
        if (!wordEquals(first, host)) return 0;
    }
    return 1;
}

int IsBossOfMachine(int node) {
    Machine m = machineOf(node, nullptr, 0);
    return m.lowerOthers == 0 ? 1 : 0;
}

int NthAssignedToPhysNode(int node) {
    return machineOf(node, nullptr, 0).lowerOthers;
}

int NumSubsysAssignedToSamePhysNode(int node) {
    return 1 + machineOf(node, nullptr, 0).others;
}

int GetLogicalNodeListAssignedToSamePhysNode(int node, int* list) {
    if (list == nullptr) return 0;
    list[0] = node;
    Machine m = machineOf(node, list, TAVO_NODE_MAP_MAX_PAIRS);
    int count = 1 + m.others;
    return count < TAVO_NODE_MAP_MAX_PAIRS ? count : TAVO_NODE_MAP_MAX_PAIRS;
}

int GetBoltSettingForLogicalNode(int node) {
    const char* text = getenv(kDisableInt);
    if (text == nullptr) return 0;
    if (strcasecmp(text, "ON") == 0) return 1;
    const char* exe = GetExeNameFromLogNode(node);
    if (exe == nullptr) return 0;
    const char* cursor = text;
    Word w;
    while (nextWord(&cursor, &w)) {
        if (wordEqualsNoCase(w, exe)) return 1;
    }
    return 0;
}

char* ProcessLogNode(int node, const char* listText, char* buffer, int size) {
    const char* host = GetHostNameFromLogNode(node);
    if (host == nullptr) return nullptr;
    if (buffer == nullptr || listText == nullptr || size < 1) return nullptr;
    buffer[0] = '\0';
    Word hostWord = {host, strlen(host)};
    NodePairs pairs = beginPairs(listText);
    Word key;
    Word value;
    while (nextNamePair(&pairs, &key, &value)) {
        if (wordEquals(key, hostWord)) return copyWord(buffer, static_cast<size_t>(size), value);
    }
    return nullptr;
}

char* GetIpAddrFromLogNode(int node, char* buffer, int size) {
    const char* text = getenv(kNameIpAddr);
    if (text == nullptr) return nullptr;
    return ProcessLogNode(node, text, buffer, size);
}

char* GetViaNameFromLogNode(int node, char* buffer, int size) {
    const char* text = getenv(kNameViaName);
    if (text == nullptr) return nullptr;
    return ProcessLogNode(node, text, buffer, size);
}

uint32_t GetBinIpAddrFromLogNode(int node) {
    char text[30];
    if (GetIpAddrFromLogNode(node, text, sizeof(text)) == nullptr) return 0;
    uint32_t part[4] = {0, 0, 0, 0};
    int parts = 0;
    const char* p = text;
    while (parts < 4 && *p >= '0' && *p <= '9') {
        unsigned long long v = 0;
        while (*p >= '0' && *p <= '9') {
            if (v <= 0xFFFFFFFFull) v = v * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        part[parts++] = static_cast<uint32_t>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v);
        if (*p == '\0') break;
        ++p;  // one separator character
    }
    uint32_t host = 0;
    switch (parts) {
        case 4:
            host = (part[0] & 0xFF) << 24 | (part[1] & 0xFF) << 16 | (part[2] & 0xFF) << 8 | (part[3] & 0xFF);
            break;
        case 3:
            host = (part[0] & 0xFF) << 24 | (part[1] & 0xFF) << 16 | (part[2] & 0xFFFF);
            break;
        case 2:
            host = (part[0] & 0xFF) << 24 | (part[1] & 0xFFFFFF);
            break;
        case 1:
            host = part[0];
            break;
        default:
            return 0;
    }
    return htonl(host);
}

int TvGetNumSubSys(void) {
    NodeReturn nodes = GetAllLogicalNodesOfModel();
    int count = 1;
    for (uint32_t slave : nodes.Slave) {
        if (slave != 0) ++count;
    }
    return count;
}

int TvGetRealTimeLogNodeMax(void) {
    NodeReturn nodes = GetAllLogicalNodesOfModel();
    int max = 2;
    for (uint32_t slave : nodes.Slave) {
        if (slave != 0 && slave != 2) ++max;
    }
    return max;
}

}  // extern "C"
