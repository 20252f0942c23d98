#pragma once
// Data folders of MainUnits and services and the names of the folders below them, built in one
// place so that every part of the system agrees on them.
//
// Folder settings end in a separator. Defaults: "/var/local/KessVaro/MainUnit/" and
// "/var/local/KessVaro/", overridden by the environment variables KVA_MU_DATA_DIR and
// KVA_SERVICE_DATA_DIR. The settings are written at start-up and only read afterwards; no lock
// guards them.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

// Root of the default data folders (the machine-wide application-data folder).
std::string getCommonAppDataDir();
std::string getDefaultDataDir();
std::string getDefaultMUDataDir();
std::string getDefaultServiceDataDir();

// Takes the defaults once per process; a later call changes nothing.
void initDataPaths();

const std::string& getMUDataDir();
// 0, or FOLDER_MISSING (setting unchanged) when the folder does not exist.
std::int32_t setMUDataDir(const std::string& folder);
const std::string& getServiceDataDir();
std::int32_t setServiceDataDir(const std::string& folder);

std::string getGlobalResDir();
std::wstring getGlobalResDirW();
void setGlobalResDir(const std::string& folder);

// base without trailing separators + "/System_" + ID text
std::string getSystemDirPath(const std::string& base, const KessTypes::Binary16& systemID);
std::string getSystemDirPathW(const std::wstring& base, const KessTypes::Binary16& systemID);
std::string getServiceSystemDirPath(const std::string& base, const KessTypes::Binary16& systemID);
std::string getServiceSystemDirPathW(const std::wstring& base, const KessTypes::Binary16& systemID);
std::string getBGServiceDirPath(const std::string& base, const KessTypes::Binary16& serviceID);
// Empty when the name could leave the base folder (a separator or "..").
std::string getHMIDirPath(const std::string& base, const std::wstring& hmiName);

std::wstring getDefaultLogDir(const std::wstring& base, const KessTypes::Binary16& systemID, bool enterprise);
std::wstring getDefaultHistPath(const std::wstring& base, const KessTypes::Binary16& systemID, bool enterprise);
std::wstring getDefaultHistBackupPath(const std::wstring& base, const KessTypes::Binary16& systemID,
                                      bool enterprise);

// service data folder + "/" + a + "/" + b, one separator between the parts (an empty a adds none);
// empty when a name could leave its folder.
std::string getServiceDirPath(const std::wstring& a, const std::wstring& b);
std::string getServiceConfPath(const std::string& folder);

// Parses the system ID from the end of a system folder's name; false (ID empty) when the path is
// too short or its end is no identifier.
bool getSystemIDFromDirPath(const std::string& path, KessTypes::Binary16& systemID);

}  // namespace KessVaro
