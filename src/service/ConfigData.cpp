/*
 * Holds a service's start-up settings: identity, names, paths, event mode, logging, communication
 * and history settings, and three loading flags. setDefault resets every value, and set applies
 * command-line arguments over them, with the narrow form converting each argument to wide text
 * first. The path helpers build per-service directories from the data path, and operator<< prints
 * the settings on one line.
 */
#include "KessVaro/ConfigData.h"

#include <iostream>
#include <ostream>

#include "KessTools/File.h"
#include "KessTypes/Convert.h"
#include "platform/tools/IdentifierText.h"
#include "files/DataPaths.h"

namespace KessVaro {

using KessTypes::Binary16;
using KessTypes::Convert;

ConfigData::ConfigData() { setDefault(); }

void ConfigData::setDefault() {
    m_ServiceID = Binary16();
    m_ServiceName.clear();
    m_EvtType = EEventType_ASYNC;
    m_ValueList.clear();
    m_ServiceVersion.clear();
    m_Logging.setDefault();
    m_IntComm.setDefault();
    m_History.setDefault();
    m_History.FilterIDs.clear(KessTypes::EDataType_ID);
    m_ResourcesPath.clear();
    m_DataPath.clear();
    m_SystemID = Binary16();
    // All three loading flags start true, so their command-line switches leave these defaults
    // unchanged.
    m_bDoNotReadInvalidObjs = true;
    m_bNoClassObjs = true;
    m_bMetadataOnDemand = true;
}

namespace {

// A 36-character text that is not an identifier (the length alone is checked by the plain parse).
bool malformedId(const std::string& text) {
    Binary16 probe;
    // Only a 36-character text that fails to parse counts as malformed; text of any other length
    // passes and is handed to parseGuidString.
    return text.size() == 36 && !Binary16::parse(text, probe);
}

}  // namespace

void ConfigData::set(int argc, const wchar_t** argv) {
    if (argc < 2 || !argv) return;
    for (int i = 1; i < argc; ++i) {
        // A null argument reads as empty text and matches no option.
        const std::wstring a = argv[i] ? argv[i] : L"";
        if (a == L"--EnableHistory") m_History.HistEnabled = true;
        else if (a == L"--DoNotReadInvalidObjs") m_bDoNotReadInvalidObjs = true;
        else if (a == L"--NoClassObjs") m_bNoClassObjs = true;
        else if (a == L"--MetadataOnDemand") m_bMetadataOnDemand = true;
        // Every argument is also tried as an option taking the next one as its value, and i does
        // not skip past that value, so on the next pass the value is itself tested as an option
        // name.
        if (i + 1 >= argc) continue;
        const std::wstring v = argv[i + 1] ? argv[i + 1] : L"";
        if (a == L"-rp") {
            m_ResourcesPath = v;
        } else if (a == L"-dp") {
            m_DataPath = v;
        } else if (a == L"-sysid") {
            const std::string text = Convert::toAString(v);
            // A malformed identifier is reported on stderr and resets the ID to an empty value.
            if (malformedId(text)) {
                std::wcerr << L"Invalid SystemID, -sysid " << v << std::endl;
                m_SystemID = Binary16();
            } else {
                // SystemID is parsed into a fresh value and then assigned, while the service ID
                // below is parsed in place.
                Binary16 fresh;
                parseGuidString(fresh, text);
                m_SystemID = fresh;
            }
        } else if (a == L"-sid" || a == L"-muid") {
            const std::string text = Convert::toAString(v);
            if (malformedId(text)) {
                std::wcerr << L"Invalid application ID, -sid " << v << std::endl;
                m_ServiceID = Binary16();
            } else {
                parseGuidString(m_ServiceID, text);
            }
        } else if (a == L"-sname" || a == L"-name") {
            m_ServiceName = v;
        }
    }
}

void ConfigData::set(int argc, const char** argv) {
    if (argc < 2 || !argv) return;
    std::vector<std::wstring> wide;
    wide.reserve(static_cast<std::size_t>(argc));
    // The wide copies stay alive in wide while set reads the pointers taken from them.
    for (int i = 0; i < argc; ++i) wide.push_back(Convert::toWString(argv[i] ? argv[i] : ""));
    std::vector<const wchar_t*> ptrs;
    for (const auto& w : wide) ptrs.push_back(w.c_str());
    set(argc, ptrs.data());
}

std::string ConfigData::getResourcesPathA() const { return Convert::toAString(m_ResourcesPath); }
void ConfigData::setResourcesPath(const char* path) { m_ResourcesPath = Convert::toWString(path ? path : ""); }
std::string ConfigData::getDataPathA() const { return Convert::toAString(m_DataPath); }
void ConfigData::setDataPath(const char* path) { m_DataPath = Convert::toWString(path ? path : ""); }

std::wstring ConfigData::getDefaultServiceName() {
    return KessTools::File::getFileNameWithoutExtension(KessTools::File::getExePathW());
}
std::wstring ConfigData::getDefaultResourcesPath() { return KessTools::File::getGlobalResDirW(); }
std::wstring ConfigData::getDefaultDataPath() { return Convert::toWString(getDefaultServiceDataDir()); }

std::wstring ConfigData::getConcatenatedBGPath() const {
    return m_DataPath + L"/BGService_" + m_ServiceID.toWString() + L"/System_" + m_SystemID.toWString();
}

std::wstring ConfigData::getConcatenatedHMIPath() const {
    return m_DataPath + L"/HMI_" + m_ServiceName + L"/System_" + m_SystemID.toWString();
}

std::wstring ConfigData::getConcatenatedServiceDataPath(const std::wstring& sub) const {
    // An unset service name falls back to the executable's file name without its extension.
    return m_DataPath + L"/" + sub + L"/" + (m_ServiceName.empty() ? getDefaultServiceName() : m_ServiceName);
}

std::ostream& operator<<(std::ostream& os, const ConfigData& c) {
    // boolalpha applies only to the three flags; the nested settings print with it off, and the
    // caller's setting is restored at the end.
    const bool wasAlpha = (os.flags() & std::ios::boolalpha) != 0;
    os << "ServiceName: " << Convert::toAString(c.m_ServiceName) << ", ServiceID: " << c.m_ServiceID
       << ", ServiceVersion: " << Convert::toAString(c.m_ServiceVersion)
       << ", ResourcePath: " << c.getResourcesPathA() << ", DataPath: " << c.getDataPathA()
       << ", EvtType: " << static_cast<std::uint16_t>(c.m_EvtType) << std::boolalpha
       << ", DoNotReadInvalidObjs: " << c.getDoNotReadInvalidObjs()
       << ", MetadataOnDemand: " << c.getMetadataOnDemand() << ", NoClassObjs: " << c.getNoClassObjs();
    os << std::noboolalpha;
    os << ", IntComm: " << c.m_IntComm << ", Logging: " << c.m_Logging << ", History: " << c.m_History;
    if (wasAlpha) os << std::boolalpha;
    return os;
}

}  // namespace KessVaro
