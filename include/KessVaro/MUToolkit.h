#pragma once
// Offline tools on stored files: new identifiers, text dumps, re-stamped and defragmented copies of
// snapshots, and singleton snapshots. Each runs on the caller's thread, reports on the console
// ("INFO: " lines on the standard output, "ERROR: " lines on the error stream) and returns 0 or a
// negative code.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/Results.h"

namespace KessVaro {

class MUToolkit {
public:
    // The former names of Result::UNKNOWN_FILE_KIND and FILE_OPEN_FAILED, kept for applications until
    // the next major version.
    [[deprecated("use KessVaro::Result::UNKNOWN_FILE_KIND")]] static constexpr std::int32_t ERR_FILE_KIND =
        Result::UNKNOWN_FILE_KIND;
    [[deprecated("use KessVaro::Result::FILE_OPEN_FAILED")]] static constexpr std::int32_t ERR_NO_CONFIGURATION =
        Result::FILE_OPEN_FAILED;

    // A new random identifier; the generator's result.
    static std::int32_t createGuid(KessTypes::Binary16& id);
    // Text dump of a snapshot, history or sync file into outBase + ".dump".
    static std::int32_t writeDump(const std::string& file, const std::string& outBase);
    // Copy of a snapshot into outBase + ".timestamps" whose creation, object creation and group
    // change times are all the current time.
    static std::int32_t setTimeStamps(const std::string& snapshot, const std::string& outBase);
    // Compacted copy of a snapshot into outBase + ".defrag", leaving out the objects of the types
    // listed (unsigned decimal type IDs separated by ",").
    static std::int32_t defragment(const std::string& snapshot, const std::string& outBase,
                                   const std::string& typeList);
    // The snapshot's objects under new singleton identifiers in snapshot + ".singleton", with the
    // type definitions of the MainUnit whose "mu.ini" is in the folder (Result::FILE_OPEN_FAILED, silently, when
    // the folder or its "mu.ini" cannot be read).
    static std::int32_t convertToSingleton(const std::string& snapshot, const std::wstring& cfgDir);
};

}  // namespace KessVaro
