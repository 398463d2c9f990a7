// JsonFileFormat: the versions of the JSON object format and which one is used where: the
// process-wide version that decoders accept (read when a decoder is built) and the per-thread
// version that serializers given the format JSON write.
//
// Thread-safety: every operation may run on any thread. The decoder version is one atomic value
// shared by the process (through Globals, so plug-ins see the same one); the encoder version is
// the calling thread's own and costs nothing per thread (no allocation, nothing to free).
#pragma once

class JsonFileFormat {
public:
    enum Version { V0 = 0, V1 = 1, V2 = 2, CURRENT_VERSION = 2 };

    // The value stored in the process-wide registry.
    struct FormatVersion {
        FormatVersion() : version(V2) {}
        int version;  // a Version, accessed atomically
    };

    // The process-wide decoder version (registry key "JsonDecoderFormatVersion"), made on first use.
    static FormatVersion* gDecoderFormatVersion();
    static void forceDecoderVersion(Version version);
    // V2 until forced.
    static Version getDecoderVersionToUse();

    // Sets the calling thread's encoder version; returns the version set.
    static Version forceThreadEncoderVersion(Version version);
    // The calling thread's encoder version, V2 when it never forced one.
    static Version getThreadEncoderVersionToUse();
    // Whether the calling thread forced a version (and which).
    static bool getThreadEncoderVersion(int& version);
    // Forgets the calling thread's forced version (back to the default).
    static void clearThreadEncoderVersion();

    JsonFileFormat() = delete;
};
