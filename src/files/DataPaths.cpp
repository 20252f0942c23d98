/*
 * Builds the folder and file paths for MainUnit, service, system, HMI and history data from a few
 * base settings. The base settings live in function-local strings that start as "./";
 * initDataPaths fills the MainUnit and service ones once from environment variables or fixed
 * defaults, and the setters overwrite them later. The path builders strip trailing separators from
 * their base and join parts with "/", converting wide strings to narrow ones first. Names supplied
 * by callers that would be joined under a folder are checked first and turn into an empty path
 * when they could lead out of it.
 */
#include "files/DataPaths.h"

#include <cstdlib>
#include <exception>
#include <iostream>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "platform/tools/IdentifierText.h"

namespace KessVaro {

namespace {

const char* const SEP = "/";
const char* const PRODUCT_DIR = "KessVaro";
const char* const MAINUNIT_DIR = "MainUnit";
const char* const DATA_DIR = "data";
const char* const SYSTEM_PREFIX = "System_";
const char* const BGSERVICE_PREFIX = "BGService_";
const char* const HMI_PREFIX = "HMI_";
const char* const ENTERPRISE_DIR = "enterprise";
const char* const LOG_DIR = "log";
const char* const SERVICE_CONF_FILE = "service-conf.osd";

// A function-local static is constructed on its first call, so these settings can be read before
// initDataPaths without depending on the order in which globals are initialised.
std::string& muDataDir() {
    static std::string value = "./";
    return value;
}
std::string& serviceDataDir() {
    static std::string value = "./";
    return value;
}
std::string& globalResDir() {
    static std::string value = "./";
    return value;
}
// Set only after both assignments succeed; an exception leaves it false, so a later initDataPaths
// call tries again.
bool g_bPathsInitialised = false;

std::string trimmed(const std::string& folder) { return KessTypes::Convert::trimRight(folder, SEP); }

// A name joined below a folder must not lead out of it.
bool isSafeFolderName(const std::string& name) {
    // Both separator styles are refused, and so is any "..", even inside a name: "a..b" is
    // rejected as well as "..".
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

std::string idText(const KessTypes::Binary16& id) { return KessTypes::Convert::toAString(id); }

std::string systemFolder(const std::string& base, const KessTypes::Binary16& systemID) {
    return trimmed(base) + SEP + SYSTEM_PREFIX + idText(systemID);
}

std::string histFolder(const std::wstring& base, const KessTypes::Binary16& systemID, bool enterprise) {
    const std::string root = trimmed(KessTypes::Convert::toAString(base));
    // With enterprise set the system ID is ignored: every system shares base/enterprise; otherwise
    // it is base/System_<id>.
    return enterprise ? root + SEP + ENTERPRISE_DIR : root + SEP + SYSTEM_PREFIX + idText(systemID);
}

}  // namespace

std::string getCommonAppDataDir() { return "/var/local"; }

std::string getDefaultDataDir() {
    return getCommonAppDataDir() + SEP + PRODUCT_DIR + SEP + DATA_DIR + SEP;
}

std::string getDefaultMUDataDir() {
    // The variable's value is used as given with one "/" appended and its existence is not
    // checked; "/data/" becomes "/data//".
    if (const char* dir = std::getenv("KVA_MU_DATA_DIR")) return std::string(dir) + SEP;
    return getCommonAppDataDir() + SEP + PRODUCT_DIR + SEP + MAINUNIT_DIR + SEP;
}

std::string getDefaultServiceDataDir() {
    if (const char* dir = std::getenv("KVA_SERVICE_DATA_DIR")) return std::string(dir) + SEP;
    return getCommonAppDataDir() + SEP + PRODUCT_DIR + SEP;
}

void initDataPaths() {
    if (g_bPathsInitialised) return;
    try {
        muDataDir() = getDefaultMUDataDir();
        serviceDataDir() = getDefaultServiceDataDir();
        g_bPathsInitialised = true;
    } catch (...) {
        std::cerr << "Exception during initialising path variables for data.\n";
    }
}

const std::string& getMUDataDir() { return muDataDir(); }

std::int32_t setMUDataDir(const std::string& folder) {
    // Only existence is checked; the folder is stored exactly as given, with no separator added or
    // removed.
    if (!KessTools::File::exists(folder)) return Result::FOLDER_MISSING;
    muDataDir() = folder;
    return Result::OK;
}

const std::string& getServiceDataDir() { return serviceDataDir(); }

std::int32_t setServiceDataDir(const std::string& folder) {
    if (!KessTools::File::exists(folder)) return Result::FOLDER_MISSING;
    serviceDataDir() = folder;
    return Result::OK;
}

std::string getGlobalResDir() { return globalResDir(); }
std::wstring getGlobalResDirW() { return KessTypes::Convert::toWString(globalResDir()); }
// Unlike the other two setters this one checks nothing and always replaces the setting.
void setGlobalResDir(const std::string& folder) { globalResDir() = folder; }

std::string getSystemDirPath(const std::string& base, const KessTypes::Binary16& systemID) {
    return systemFolder(base, systemID);
}

// The wide variants convert the base to a narrow string and delegate, so both forms give the same
// path.
std::string getSystemDirPathW(const std::wstring& base, const KessTypes::Binary16& systemID) {
    return getSystemDirPath(KessTypes::Convert::toAString(base), systemID);
}

std::string getServiceSystemDirPath(const std::string& base, const KessTypes::Binary16& systemID) {
    return systemFolder(base, systemID);
}

std::string getServiceSystemDirPathW(const std::wstring& base, const KessTypes::Binary16& systemID) {
    return getServiceSystemDirPath(KessTypes::Convert::toAString(base), systemID);
}

std::string getBGServiceDirPath(const std::string& base, const KessTypes::Binary16& serviceID) {
    return trimmed(base) + SEP + BGSERVICE_PREFIX + idText(serviceID);
}

std::string getHMIDirPath(const std::string& base, const std::wstring& hmiName) {
    const std::string name = KessTypes::Convert::toAString(hmiName);
    if (!isSafeFolderName(name)) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("DataPaths"),
                "HMI name '" << name << "' refused as a folder name, it contains a separator or \"..\"");
        return std::string();
    }
    return trimmed(base) + SEP + HMI_PREFIX + name;
}

std::wstring getDefaultLogDir(const std::wstring& base, const KessTypes::Binary16& systemID, bool enterprise) {
    return KessTypes::Convert::toWString(histFolder(base, systemID, enterprise) + SEP + LOG_DIR + SEP);
}

std::wstring getDefaultHistPath(const std::wstring& base, const KessTypes::Binary16& systemID, bool enterprise) {
    return KessTypes::Convert::toWString(histFolder(base, systemID, enterprise));
}

std::wstring getDefaultHistBackupPath(const std::wstring& base, const KessTypes::Binary16& systemID,
                                      bool enterprise) {
    // Backups go to the same folder as the history itself; the result is identical to
    // getDefaultHistPath.
    return getDefaultHistPath(base, systemID, enterprise);
}

std::string getServiceDirPath(const std::wstring& a, const std::wstring& b) {
    const std::string first = KessTypes::Convert::toAString(a);
    const std::string second = KessTypes::Convert::toAString(b);
    // Example: service data folder "/var/local/KessVaro/", a "x", b "y" gives
    // "/var/local/KessVaro/x/y"; with a empty it gives "/var/local/KessVaro/y".
    if (!isSafeFolderName(first) || !isSafeFolderName(second)) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("DataPaths"),
                "service folder '" << first << "', '" << second
                                   << "' refused, a name contains a separator or \"..\"");
        return std::string();
    }
    // The path is shown on the status pages as it is made here.
    return trimmed(getServiceDataDir()) + SEP + (first.empty() ? std::string() : first + SEP) + second;
}

// The folder is used as given, so one that ends in "/" yields a doubled separator before the file
// name.
std::string getServiceConfPath(const std::string& folder) { return folder + SEP + SERVICE_CONF_FILE; }

bool getSystemIDFromDirPath(const std::string& path, KessTypes::Binary16& systemID) {
    systemID = KessTypes::Binary16::EMPTY;
    const std::string folder = trimmed(path);
    const std::size_t idLength = KessTools::UUIDGen::UUID_STRING_LENGTH;
    // Only the length is checked, not that "System_" is really present; the shortest name accepted
    // is the prefix length plus the ID length after trailing separators are stripped.
    if (folder.size() < idLength + std::char_traits<char>::length(SYSTEM_PREFIX)) return false;
    // The ID is parsed from exactly the last UUID_STRING_LENGTH characters of the trimmed path, so
    // whether the call succeeds depends on parseGuidString.
    return parseGuidString(systemID, folder.substr(folder.size() - idLength));
}

}  // namespace KessVaro
