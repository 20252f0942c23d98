#pragma once
// Applications installed on a node, kept as ordinary store objects: application types (class 45),
// applications (type 23, class 31) and the location objects of the farm tree they are placed in
// (types 330, 95, 97, 184 by depth). Finds and maintains them, and applies the installation's
// application settings file ("<DataPath>/../.KM_AppSettings.ini").
//
// The find operations take the store lock only inside the store's getters and the selection;
// addAppService holds it for its whole run. The settings import runs before message handling
// starts and uses the unlocked writers.

#include <cstdint>
#include <string>

#include "KessTools/Properties.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/WellKnownIDs.h"

namespace KessVaro {

class BinFileMng;
class ObjHandle;
class ObjManager;
class SelectConf;
class ServiceEntry;

class AppRegistry : public KessTools::Properties {
public:
    static constexpr std::uint32_t mc_AppTypeID = TypeID::APPLICATION;
    static constexpr std::uint16_t mc_AppClass = 31;
    static constexpr std::uint16_t mc_AppTypeClass = 45;
    static constexpr const char* mc_SettingsFileName = ".KM_AppSettings.ini";
    static constexpr const char* mc_StampFileName = ".kmappsettings";

    AppRegistry(ObjManager& objMng, BinFileMng& fileMng, SelectConf& selectConf);
    AppRegistry(const AppRegistry&) = delete;
    AppRegistry& operator=(const AppRegistry&) = delete;

    // Attribute 4 of the registered application; empty when there is none or the read fails.
    std::wstring getAppName(const KessTypes::Binary16& appID);

    // Out handles must be empty (Result::TARGET_RESERVED) and receive a reference of their own.
    std::int32_t findAppType(const std::wstring& typeName, ObjHandle*& out);
    std::int32_t findAppByName(const std::wstring& appName, const KessTypes::Binary16& appTypeID, ObjHandle*& out,
                               const KessTypes::Binary16& mainUnitID);
    std::int32_t findAppByTypeName(const std::wstring& typeName, const std::wstring& appName, ObjHandle*& out,
                                   const KessTypes::Binary16& mainUnitID);
    // The type handle must be set but does not restrict the search.
    std::int32_t findApp(const KessTypes::Binary16& serviceID, ObjHandle* appType, ObjHandle*& out,
                         const KessTypes::Binary16& mainUnitID);
    std::int32_t findAppOfType(ObjHandle* appType, ObjHandle*& out, const KessTypes::Binary16& mainUnitID);

    // Appends the service to the application's service lists and writes the application.
    std::int32_t addAppService(ServiceEntry* service, ObjHandle* app);
    // Empties the application's service identifiers (attribute 6) without writing the snapshot.
    std::int32_t clearAppServices(const KessTypes::Binary16& appID);

    // Applies the application settings file; 0 when there is none.
    std::int32_t readAppSettings(const std::string& dataPath, const std::string& systemDir,
                                 const KessTypes::Binary16& mainUnitID);
    std::int32_t updateAppName(const std::wstring& typeName, const std::wstring& appName,
                               const KessTypes::Binary16& mainUnitID);
    std::int32_t applyLocation(const std::wstring& typeName, const std::wstring& appName,
                               const std::string& locationText, const KessTypes::Binary16& mainUnitID);
    // Creates the location object and every missing ancestor, each registered and written.
    std::int32_t ensureLocation(const KessTypes::Binary16& location, const KessTypes::Binary16& context);
    // Every object at the old location moves to the new one (attribute 1), each written.
    std::int32_t moveLocation(const KessTypes::Binary16& oldLocation, const KessTypes::Binary16& newLocation);
    // Object type by depth (1 to 4) and the last level's number; false for any other depth.
    static bool getLocationType(const KessTypes::Binary16& location, std::uint32_t& typeID, std::uint16_t& number);

    bool isRegistered(const KessTypes::Binary16& id);

    // Stamp of the settings file last applied (not used at start-up: the file is applied at every
    // start).
    static bool needsSettingsImport(const std::string& settingsPath, const std::string& stampPath);
    static std::int32_t writeStamp(const std::string& settingsPath, const std::string& stampPath);

    static std::string getSettingsPath(const std::string& dataPath);

private:
    // Runs a statement of the given class with the comparison parts the writer puts in, and hands
    // out the first match.
    template <typename WriteParts>
    std::int32_t findFirst(std::uint16_t objectClass, ObjHandle*& out, std::int32_t notFound,
                           const WriteParts& writeParts);

    ObjManager& m_ObjMng;
    BinFileMng& m_FileMng;
    SelectConf& m_SelectConf;
    // The compiled selections keep the address of the store pointer they run on.
    ObjManager* m_pObjMng;
};

}  // namespace KessVaro
