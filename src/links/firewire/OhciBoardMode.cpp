// The specific-board mode of the OHCI driver: the board configuration file names one board by its
// PCI identity and slot, and only that board is opened.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "executive/portio/TavoShield.h"
#include "links/firewire/OhciInternal.h"

namespace {
#define OHCI_UTIL "OhciUtil"
// Read when no path is stored in gBoardConfigPath.
const char* const kDefaultBoardConfig = "/etc/modprobe.conf";
const char* const kDirective = "options ohci1394";
// Empty: the default file. Plain storage (no constructor), so no order of start-up matters.
char gBoardConfigPath[4096];

const char* boardConfigPath() { return gBoardConfigPath[0] != '\0' ? gBoardConfigPath : kDefaultBoardConfig; }

// At most 24 characters of outside text, non-printing ones as '?'.
struct Excerpt {
    // 24 characters and the terminator.
    char text[25];
    explicit Excerpt(const char* s)
    {
        size_t i = 0;
        // Control characters from the file would otherwise reach the log. Bytes from 0x80 up
        // become '?' as well, whether char is signed or not.
        for (; s[i] != '\0' && i + 1 < sizeof text; ++i) text[i] = (s[i] >= 0x20 && s[i] < 0x7F) ? s[i] : '?';
        text[i] = '\0';
    }
    // Points into the object. A temporary Excerpt used as a log argument lives until that call
    // ends, so the pointer must not be kept beyond it.
    const char* c_str() const { return text; }
};

// Missing means that the word is absent, NoEquals that something other than "=" follows it, and
// Bad that the value was refused.
enum class Field { Ok, Missing, NoEquals, Bad };

// The value after the "=" that follows `word` in a directive: base 16 or 10, at most `max`.
Field fieldOf(const char* line, const char* word, int base, unsigned long max, unsigned long* value, const char** text)
{
    // Finds the word inside a longer one too: in "vendor_id=0x1234" the text after the match is
    // "_id", so the result is NoEquals.
    const char* w = strstr(line, word);
    if (w == nullptr) return Field::Missing;
    const char* p = w + strlen(word);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '=') return Field::NoEquals;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    *text = p;
    // The prefix is skipped by hand so that the digit test below looks at the first real digit.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(p, &end, base);
    // strtoul would accept a sign and wrap a negative number. For "slot=-1" the first character is
    // no digit, so the value is Bad.
    bool digits = end != p && (base == 16 ? isxdigit(static_cast<unsigned char>(*p)) : isdigit(static_cast<unsigned char>(*p)));
    // The number must end at white space or the end of the line, so "slot=3,4" is Bad rather than
    // 3. errno catches a number too large for unsigned long.
    if (!digits || errno != 0 || v > max || (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r'))
        return Field::Bad;
    *value = v;
    return Field::Ok;
}

// Ignored lets the reading go on to later lines, while Stop ends it with no board.
enum class Directive { Found, Ignored, Stop };

// One "options ohci1394" line: the board it names, a line to skip, or a line that ends the reading.
Directive readDirective(const char* path, int lineNo, const char* line, OhciSpecificBoardModeDescr* d)
{
    OHCI_INFO(2, OHCI_UTIL, "\t line %s", line);
    // A directive that lacks one of the three words is taken as one with other options, and a
    // later line may still name the board.
    if (strstr(line, "vendor") == nullptr || strstr(line, "device") == nullptr || strstr(line, "slot") == nullptr) {
        OHCI_INFO(2, OHCI_UTIL, "\"%s\" directive ignored in %s file (invalid options).", line, path);
        return Directive::Ignored;
    }
    // The order matters: the values are taken by index 0, 1 and 2 below.
    struct {
        const char* word;
        int base;
        unsigned long max;
        unsigned long value;
    } fields[] = {{"vendor", 16, 0xFFFF, 0}, {"device", 16, 0xFFFF, 0}, {"slot", 10, 0xFF, 0}};
    for (auto& f : fields) {
        const char* text = "";
        switch (fieldOf(line, f.word, f.base, f.max, &f.value, &text)) {
        case Field::Ok: break;
        case Field::Missing:
        case Field::NoEquals:
            OHCI_INFO(2, OHCI_UTIL, "\"%s\" directive ignored in %s file (invalid options: \"%s\").", line, path, f.word);
            // Ends the reading, so a malformed board line cannot lead to a different board being
            // chosen from a later line.
            return Directive::Stop;
        case Field::Bad:
            OHCI_ERR(OHCI_UTIL, "%s line %d: invalid %s \"%s\" in the \"%s\" directive (%s)", path, lineNo, f.word, Excerpt(text).c_str(),
                     kDirective, f.base == 16 ? "a hexadecimal number up to 0xFFFF" : "a decimal number up to 255");
            return Directive::Stop;
        }
    }
    // Stored only after all three values have parsed, so a refused line leaves the descriptor as
    // it was. The limits in the table make the narrowing casts lossless.
    d->vendor = static_cast<uint16_t>(fields[0].value);
    d->device = static_cast<uint16_t>(fields[1].value);
    d->slot = static_cast<uint8_t>(fields[2].value);
    OHCI_INFO(2, OHCI_UTIL, "\t\t vendor_id 0x%04X", d->vendor);
    OHCI_INFO(2, OHCI_UTIL, "\t\t device_id 0x%04X", d->device);
    OHCI_INFO(2, OHCI_UTIL, "\t\t slot %d", d->slot);
    return Directive::Found;
}

// What the board configuration file said.
enum class BoardConfig {
    Found,       // the board is in the descriptor
    NoBoard,     // the file names none
    NoFile,
    Unreadable,  // said so
};

// Reads until the first directive that names a board or is malformed; later lines are not looked
// at. The descriptor is filled only when the result is Found.
BoardConfig readBoardConfig(const char* path, OhciSpecificBoardModeDescr* d)
{
    FILE* f = fopen(path, "r");
    if (f == nullptr) {
        // A missing file is an ordinary case and is not logged as an error.
        if (errno == ENOENT) return BoardConfig::NoFile;
        OHCI_ERR(OHCI_UTIL, "cannot read the OHCI board configuration file %s: %s", path, strerror(errno));
        return BoardConfig::Unreadable;
    }
    OHCI_INFO(2, OHCI_UTIL, "opening file %s", path);
    BoardConfig result = BoardConfig::NoBoard;
    char line[1024];
    // An overlong line counts as one line, because its rest is consumed below, so the numbers in
    // the messages match the file.
    for (int lineNo = 1; fgets(line, sizeof line, f) != nullptr; ++lineNo) {
        size_t n = strlen(line);
        bool whole = n > 0 && line[n - 1] == '\n';
        // A last line without a newline is still accepted, since the end of the file has then been
        // reached.
        if (!whole && !feof(f)) {
            // Its rest must not be read as a line of its own.
            OHCI_ERR(OHCI_UTIL, "%s line %d: line longer than %d characters ignored (\"%s...\")", path, lineNo,
                     static_cast<int>(sizeof line - 1), Excerpt(line).c_str());
            int ch;
            while ((ch = fgetc(f)) != EOF && ch != '\n') {
            }
            continue;
        }
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        // The directive must start in the first column; an indented or commented line does not
        // match.
        if (strncmp(line, kDirective, strlen(kDirective)) != 0) continue;
        Directive r = readDirective(path, lineNo, line, d);
        if (r == Directive::Ignored) continue;
        result = r == Directive::Found ? BoardConfig::Found : BoardConfig::NoBoard;
        break;
    }
    // fgets returns null both at the end of the file and on a read error, so the error has to be
    // asked for. It overrides what was found so far.
    if (ferror(f)) {
        OHCI_ERR(OHCI_UTIL, "cannot read the OHCI board configuration file %s: %s", path, strerror(errno));
        result = BoardConfig::Unreadable;
    }
    fclose(f);
    return result;
}
}  // namespace

// Copies the path, so the caller's string need not outlive the call. Null restores the default
// file. The setting takes effect at the next OhciOpenSpecificBoard.
void OhciSetBoardConfigPath(const char* path)
{
    // A path longer than the store would name another file: it is refused and the default kept.
    if (path == nullptr || strlen(path) >= sizeof gBoardConfigPath) {
        if (path != nullptr) OHCI_ERR(OHCI_UTIL, "OhciSetBoardConfigPath: path of %d characters is too long", static_cast<int>(strlen(path)));
        gBoardConfigPath[0] = '\0';
        return;
    }
    memcpy(gBoardConfigPath, path, strlen(path) + 1);
}

// Returns OHCI_SPECIFIC_BOARD_NONE when the configuration yields no board, 0 when the named board
// cannot be reached or found, and 1 once an open was tried. A return of 1 does not mean success:
// *count tells, and it is written only in that case.
int OhciOpenSpecificBoard(unsigned long desired, int* count, void** handles)
{
    OhciSpecificBoardModeDescr& mode = g_openOneSpecificBoardModeDescr;
    OHCI_INFO(2, OHCI_UTIL, "OHCI_ENABLE_BOARD_NUM_SPECIFICATION enabled");
    // Stays -1 on each path except a successful open.
    mode.cardNumber = -1;
    const char* path = boardConfigPath();
    BoardConfig found = readBoardConfig(path, &mode);
    if (found == BoardConfig::NoBoard)
        OHCI_INFO(2, OHCI_UTIL, "No OHCI 1394 board information found in configuration file \"%s\".", path);
    // A missing or unreadable file is treated like one that names no board. The PCI bus has not
    // been touched at this point.
    if (found != BoardConfig::Found) return OHCI_SPECIFIC_BOARD_NONE;
    TvInitIOAccess();
    if (!OhciEnsurePci()) {
        OHCI_ERR(OHCI_UTIL, "Board 0x%08x-0x%08x-%d: no access to the PCI bus", mode.vendor, mode.device, mode.slot);
        return 0;
    }
    TvVerifyPciBus();
    int n = GetOhciCardNumber(mode.vendor, mode.device, mode.slot);
    OHCI_INFO(2, OHCI_UTIL, "\t\t cardnumber %d", n);
    if (n < 0 || n >= OHCI_MAX_CARDS) {
        if (n < 0) OHCI_INFO(2, OHCI_UTIL, "Board 0x%08x-0x%08x-%d not found", mode.vendor, mode.device, mode.slot);
        // Gives back the PCI access that OhciEnsurePci obtained, as no card was opened to use it.
        OhciClosePciWhenUnused();
        return 0;
    }
    OHCI_INFO(2, OHCI_UTIL, "Trying to open board %d", n);
    void* h = nullptr;
    unsigned long speed = 0, ports = 0;
    if (OhciOpenAndInitCard(n, &h, desired, &speed, &ports)) {
        // The handle goes to index 0 whatever the card number: board 2 is also returned in
        // handles[0].
        if (handles) handles[0] = h;
        if (count) *count = 1;
        mode.cardNumber = n;
        OHCI_INFO(2, OHCI_UTIL, "Board 0x%08x-0x%08x-%d (cardnumber %d) opened", mode.vendor, mode.device, mode.slot, n);
    } else {
        if (count) *count = 0;
        mode.cardNumber = -1;
        OHCI_INFO(2, OHCI_UTIL, "Board 0x%08x-0x%08x-%d (cardnumber %d) NOT opened", mode.vendor, mode.device, mode.slot, n);
        OhciClosePciWhenUnused();
    }
    return 1;
}
