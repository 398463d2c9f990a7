/*
 * Keeps two independent settings, a process-wide decoder version behind a registry pointer and a
 * per-thread encoder version; forcing one leaves the other unchanged.
 */
#include "framework/formats/JsonFileFormat.h"

#include "system/Global.h"

namespace {
// -1: the thread never forced a version. A plain thread_local: nothing is allocated per thread,
// so connection threads that force a version leave nothing behind.
thread_local int tEncoderVersion = -1;
}  // namespace

JsonFileFormat::FormatVersion* JsonFileFormat::gDecoderFormatVersion() {
    static Global<FormatVersion> global("JsonDecoderFormatVersion");
    return global.get();
}

// The release store pairs with the acquire load in getDecoderVersionToUse; with a null registry
// entry the request is dropped and that getter answers V2.
void JsonFileFormat::forceDecoderVersion(Version version) {
    FormatVersion* v = gDecoderFormatVersion();
    if (v != nullptr) __atomic_store_n(&v->version, static_cast<int>(version), __ATOMIC_RELEASE);
}

JsonFileFormat::Version JsonFileFormat::getDecoderVersionToUse() {
    FormatVersion* v = gDecoderFormatVersion();
    if (v == nullptr) return V2;
    return static_cast<Version>(__atomic_load_n(&v->version, __ATOMIC_ACQUIRE));
}

JsonFileFormat::Version JsonFileFormat::forceThreadEncoderVersion(Version version) {
    tEncoderVersion = static_cast<int>(version);
    return version;
}

// V0 is 0, so the test is for a negative: a forced V0 stays V0, while -1 gives V2.
JsonFileFormat::Version JsonFileFormat::getThreadEncoderVersionToUse() {
    return tEncoderVersion < 0 ? V2 : static_cast<Version>(tEncoderVersion);
}

// On false, version is left untouched; this tells a forced V2 from the default.
bool JsonFileFormat::getThreadEncoderVersion(int& version) {
    if (tEncoderVersion < 0) return false;
    version = tEncoderVersion;
    return true;
}

void JsonFileFormat::clearThreadEncoderVersion() { tEncoderVersion = -1; }
