/*
 * A value record of a service's settings. Identity, event delivery, the value list and the
 * embedded records are plain public members. The two folders, the system identifier and three
 * store switches sit behind accessors. Each folder is kept in wide form as given, with narrow
 * setters and getters that convert to and from it. Copying goes member by member, embedded records
 * included.
 */
#pragma once
// Configuration of a service: identity, folders, event delivery, store switches and the embedded records
// of local communication, logging and history. Filled from a command line and "sv.ini".

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTools/LoggingConf.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/HistoryConf.h"
#include "KessVaro/IntCommunicationConf.h"

namespace KessVaro {

// m_EvtType stores these as a plain int32_t, so it can hold any value, not only 1 or 2.
enum EEventType : std::int32_t {
    EEventType_ASYNC = 1,   // own delivery thread
    EEventType_WINMSG = 2,  // delivered on the thread that created the framework
};

class ConfigData {
public:
    ConfigData();
    ConfigData(const ConfigData& other) = default;
    ConfigData& operator=(const ConfigData& other) = default;
    ~ConfigData() = default;

    void setDefault();

    // Applies a command line; argv[0] (the program) is never examined.
    void set(int argc, const wchar_t** argv);
    void set(int argc, const char** argv);

    // Returns a copy, so later setSystemID calls do not change it.
    KessTypes::Binary16 getSystemID() const { return m_SystemID; }
    void setSystemID(const KessTypes::Binary16& id) { m_SystemID = id; }

    const std::wstring& getResourcesPath() const { return m_ResourcesPath; }
    std::string getResourcesPathA() const;
    // A null pointer gives an empty path; building a std::wstring from a null pointer would be
    // undefined.
    void setResourcesPath(const wchar_t* path) { m_ResourcesPath = path ? path : L""; }
    void setResourcesPath(const char* path);
    void setResourcesPath(const std::wstring& path) { m_ResourcesPath = path; }
    // Forwards to the char* overload, so both narrow forms share one conversion; because c_str()
    // is passed, an embedded NUL ends the path there.
    void setResourcesPath(const std::string& path) { setResourcesPath(path.c_str()); }

    const std::wstring& getDataPath() const { return m_DataPath; }
    std::string getDataPathA() const;
    void setDataPath(const wchar_t* path) { m_DataPath = path ? path : L""; }
    void setDataPath(const char* path);
    void setDataPath(const std::wstring& path) { m_DataPath = path; }
    void setDataPath(const std::string& path) { setDataPath(path.c_str()); }

    // The three store switches all start as true.
    bool getDoNotReadInvalidObjs() const { return m_bDoNotReadInvalidObjs; }
    void setDoNotReadInvalidObjs(bool value) { m_bDoNotReadInvalidObjs = value; }
    bool getNoClassObjs() const { return m_bNoClassObjs; }
    void setNoClassObjs(bool value) { m_bNoClassObjs = value; }
    bool getMetadataOnDemand() const { return m_bMetadataOnDemand; }
    void setMetadataOnDemand(bool value) { m_bMetadataOnDemand = value; }

    static std::wstring getDefaultServiceName();
    static std::wstring getDefaultResourcesPath();
    static std::wstring getDefaultDataPath();

    std::wstring getConcatenatedBGPath() const;
    std::wstring getConcatenatedHMIPath() const;
    std::wstring getConcatenatedServiceDataPath(const std::wstring& sub) const;

    KessTypes::Binary16 m_ServiceID;
    std::wstring m_ServiceName;
    // Starts as EEventType_ASYNC, delivery on an own thread.
    std::int32_t m_EvtType = EEventType_ASYNC;
    std::vector<std::uint32_t> m_ValueList;
    std::wstring m_ServiceVersion;
    KessTools::LoggingConf m_Logging;
    IntCommunicationConf m_IntComm;
    HistoryConf m_History;

private:
    std::wstring m_ResourcesPath;
    std::wstring m_DataPath;
    KessTypes::Binary16 m_SystemID;
    bool m_bDoNotReadInvalidObjs = true;
    bool m_bNoClassObjs = true;
    bool m_bMetadataOnDemand = true;
};

std::ostream& operator<<(std::ostream& os, const ConfigData& config);

}  // namespace KessVaro
