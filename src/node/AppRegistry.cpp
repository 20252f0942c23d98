/*
 * Finds and updates application records in the object store. Each lookup builds a find statement
 * of one object class plus attribute comparisons, runs it through Select::checkType, and hands
 * back the first match with its own reference. readAppSettings reads a properties file one level
 * above the data folder. It renames the application of a type, then moves it and every object at
 * its old location to a new location, creating that location's objects and their parents first.
 * Store writes run under the store lock and are then persisted through the file manager. A stamp
 * file records the settings file's modification time for needsSettingsImport to compare.
 */
#include "node/AppRegistry.h"

#include <algorithm>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Tools.h"
#include "KessTypes/Convert.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/ServiceEntry.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "platform/tools/FromString.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"

namespace KessVaro {

using KessTypes::Binary16;
using KessTypes::KVAArray;

namespace {

// Object types of location objects, indexed by depth minus one; getLocationType accepts only
// depths 1 to 4, one per entry.
constexpr std::uint32_t LOCATION_TYPES[] = {330, 95, 97, 184};

// Built from the integer 0 and placed in the id list for the APP_NAME and CONTEXTS comparisons, so
// that list has one entry per compared attribute.
const Binary16 NUMBER_0(std::int32_t{0});

// Writes the comparison parts of a find statement, stopping at the first failure.
class PartWriter {
public:
    // Keeps a reference to findFirst's statement pointer, so every write lands on the statement
    // created there.
    PartWriter(ObjManager& mng, ObjHandle*& statement) : m_Mng(mng), m_Statement(statement) {}

    // Writes the byte list as the whole value of the given statement attribute, with time 0 and an
    // empty writer id; the count is narrowed to 16 bits.
    PartWriter& bytes(std::uint8_t attrib, std::initializer_list<unsigned char> values) {
        m_Mng.getLock().assertHeld();  // findFirst holds it around the statement's writing
        const std::vector<unsigned char> v(values);
        return done(m_Mng.setAttribUnsave<DT::Byte>(m_Statement, false, 0, Binary16::EMPTY, attrib, v.data(),
                                                    static_cast<std::uint16_t>(v.size()), false));
    }
    // Always writes PART_VALUE: one id per compared attribute, in the order of PART_ATTRIB.
    PartWriter& ids(std::initializer_list<Binary16> values) {
        m_Mng.getLock().assertHeld();  // findFirst holds it around the statement's writing
        const std::vector<Binary16> v(values);
        return done(m_Mng.setAttribUnsave<DT::Binary16>(m_Statement, false, 0, Binary16::EMPTY,
                                                        StatementAttrib::PART_VALUE, v.data(),
                                                        static_cast<std::uint16_t>(v.size()), false));
    }
    // Writes PART_TEXT as a string array; entries for comparisons that use an id are empty
    // strings, as in findAppByName.
    PartWriter& texts(std::initializer_list<std::wstring> values) {
        m_Mng.getLock().assertHeld();  // findFirst holds it around the statement's writing
        KVAArray v(KessTypes::EDataType_STRING);
        for (const std::wstring& text : values) v.addString(text);
        return done(
            m_Mng.setAttribUnsave(m_Statement, false, 0, Binary16::EMPTY, StatementAttrib::PART_TEXT, v, false));
    }
    // OK when every write in the chain succeeded, else the first negative code.
    std::int32_t result() const { return m_nResult; }

private:
    // Keeps only the first negative code; later writes in the chain are still issued, but their
    // codes never replace it. Example: codes OK, -5, -7 leave -5; a positive code leaves OK.
    PartWriter& done(std::int32_t result) {
        if (m_nResult == Result::OK && result < 0) m_nResult = result;
        return *this;
    }
    ObjManager& m_Mng;
    ObjHandle*& m_Statement;
    std::int32_t m_nResult = Result::OK;
};


}  // namespace

// m_pObjMng points at the same store as m_ObjMng, for Select::checkType, which takes a pointer.
AppRegistry::AppRegistry(ObjManager& objMng, BinFileMng& fileMng, SelectConf& selectConf)
    : m_ObjMng(objMng), m_FileMng(fileMng), m_SelectConf(selectConf), m_pObjMng(&objMng) {}

// Shared search behind the find methods: the first object of objectClass matching the parts that
// writeParts adds, or notFound when none matches.
template <typename WriteParts>
std::int32_t AppRegistry::findFirst(std::uint16_t objectClass, ObjHandle*& out, std::int32_t notFound,
                                    const WriteParts& writeParts) {
    // A handle already in out is refused with TARGET_RESERVED rather than replaced.
    if (out != nullptr) return Result::TARGET_RESERVED;
    ObjHandle* statement = nullptr;
    std::int32_t result;
    {
        // The statement is private to this call; the lock covers the type lookup of its creation.
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        result = Statement::objectclass(m_ObjMng, objectClass, 0, statement, 0, Binary16::EMPTY);
        if (result < 0) return result;
        PartWriter writer(m_ObjMng, statement);
        // Failures inside the lambda are collected by the writer, not returned from it.
        writeParts(writer);
        result = writer.result();
    }
    std::vector<ObjHandle*> found;
    // Runs after the lock is released; a failed part write skips the select and that code is
    // returned.
    if (result == Result::OK) result = Select::checkType(statement, m_pObjMng, &m_SelectConf, found);
    if (result == Result::OK) {
        // Only found.front() is handed out, with an extra reference; every match in found is
        // released below.
        if (found.empty()) result = notFound;
        else out = addObjHandleRef(&m_ObjMng, found.front());
    }
    // out keeps its own reference from addObjHandleRef after the found list is freed.
    freeObjHandles(&m_ObjMng, found);
    freeObjHandle(&m_ObjMng, statement);
    return result;
}

// Returns an empty name when the application is not found or its name cannot be read.
std::wstring AppRegistry::getAppName(const Binary16& appID) {
    ObjHandle* app = nullptr;
    std::wstring name;
    if (m_ObjMng.getObj(app, mc_AppTypeID, appID) != Result::OK) return name;
    {
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        if (m_ObjMng.getAttribUnsave(app, ApplicationAttrib::APP_NAME, name, 0) != Result::OK) name.clear();
    }
    // Releases the reference taken by getObj once the name has been copied.
    freeObjHandle(&m_ObjMng, app);
    return name;
}

std::int32_t AppRegistry::findAppType(const std::wstring& typeName, ObjHandle*& out) {
    // One comparison, APP_TYPE_NAME with operator 0 against typeName; NO_APP_TYPE when no type
    // object matches.
    return findFirst(mc_AppTypeClass, out, Result::NO_APP_TYPE, [&](PartWriter& w) {
        w.bytes(StatementAttrib::PART_ATTRIB, {AppTypeAttrib::APP_TYPE_NAME})
            .bytes(StatementAttrib::PART_OP, {0})
            .texts({typeName});
    });
}

std::int32_t AppRegistry::findAppByName(const std::wstring& appName, const Binary16& appTypeID, ObjHandle*& out,
                                        const Binary16& mainUnitID) {
    // Checked here too, so a reserved out is reported before an empty type id.
    if (out != nullptr) return Result::TARGET_RESERVED;
    if (appTypeID == Binary16::EMPTY) return Result::EMPTY_APP_TYPE_ID;
    return findFirst(mc_AppClass, out, Result::NO_APP_OF_NAME, [&](PartWriter& w) {
        namespace App = ApplicationAttrib;
        // Three comparisons with operator 0: type id, MainUnit id, and the name in the third text
        // entry; list entries line up with PART_ATTRIB by position.
        w.bytes(StatementAttrib::PART_ATTRIB, {App::APP_TYPE_ID, App::MAINUNIT_ID, App::APP_NAME})
            .bytes(StatementAttrib::PART_OP, {0, 0, 0})
            .ids({appTypeID, mainUnitID, NUMBER_0})
            .texts({L"", L"", appName});
    });
}

// Two steps: the type object by name, then its property id feeds findAppByName.
std::int32_t AppRegistry::findAppByTypeName(const std::wstring& typeName, const std::wstring& appName,
                                            ObjHandle*& out, const Binary16& mainUnitID) {
    if (out != nullptr) return Result::TARGET_RESERVED;
    ObjHandle* type = nullptr;
    std::int32_t result = findAppType(typeName, type);
    // A missing type ends here with findAppType's code, and out stays null.
    if (result != Result::OK) return result;
    Binary16 typeID;
    {
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        result = m_ObjMng.getObjPropID(type, typeID);
    }
    if (result == Result::OK) result = findAppByName(appName, typeID, out, mainUnitID);
    // The type's reference is freed whatever the second step returned.
    freeObjHandle(&m_ObjMng, type);
    return result;
}

std::int32_t AppRegistry::findApp(const Binary16& serviceID, ObjHandle* appType, ObjHandle*& out,
                                  const Binary16& mainUnitID) {
    // appType must be non-null; the statement compares only SERVICE_IDS with serviceID and
    // MAINUNIT_ID with mainUnitID.
    if (appType == nullptr) return Result::INVALID_HANDLE;
    return findFirst(mc_AppClass, out, Result::NO_APP_OF_SERVICE, [&](PartWriter& w) {
        w.bytes(StatementAttrib::PART_ATTRIB, {ApplicationAttrib::SERVICE_IDS, ApplicationAttrib::MAINUNIT_ID})
            .bytes(StatementAttrib::PART_OP, {0, 0})
            .ids({serviceID, mainUnitID});
    });
}

std::int32_t AppRegistry::findAppOfType(ObjHandle* appType, ObjHandle*& out, const Binary16& mainUnitID) {
    if (appType == nullptr) return Result::INVALID_HANDLE;
    if (out != nullptr) return Result::TARGET_RESERVED;
    Binary16 typeID;
    std::int32_t result;
    {
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        // The type's property id is the value compared against APP_TYPE_ID below.
        result = m_ObjMng.getObjPropID(appType, typeID);
    }
    if (result != Result::OK) return result;
    // The application of the type on this MainUnit that has a context.
    return findFirst(mc_AppClass, out, Result::NO_APP_OF_TYPE, [&](PartWriter& w) {
        namespace App = ApplicationAttrib;
        // PART_COND, PART_KIND and PART_OP carry one code per comparison; the CONTEXTS comparison
        // uses kind 8 and operator 3, unlike the two id comparisons.
        w.bytes(StatementAttrib::PART_COND, {0, 0, 0})
            .bytes(StatementAttrib::PART_KIND, {7, 7, 8})
            .bytes(StatementAttrib::PART_ATTRIB, {App::APP_TYPE_ID, App::MAINUNIT_ID, App::CONTEXTS})
            .bytes(StatementAttrib::PART_OP, {0, 0, 3})
            .ids({typeID, mainUnitID, NUMBER_0});
    });
}

// Appends the service to four parallel lists on the application and persists the object. The store
// lock is held from the first read to the last write, so the lists are read and rewritten in one
// step.
std::int32_t AppRegistry::addAppService(ServiceEntry* service, ObjHandle* app) {
    if (service == nullptr || app == nullptr) return Result::INVALID_HANDLE;
    KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
    KVAArray ids, names, params, active;
    std::int32_t result = m_ObjMng.getAttrib(app, ApplicationAttrib::SERVICE_IDS, ids, 0);
    if (result == Result::OK) result = m_ObjMng.getAttrib(app, ApplicationAttrib::SERVICE_NAMES, names, 0);
    if (result == Result::OK) result = m_ObjMng.getAttrib(app, ApplicationAttrib::SERVICE_PARAMETERS, params, 0);
    if (result == Result::OK) result = m_ObjMng.getAttrib(app, ApplicationAttrib::SERVICE_ACTIVE, active, 0);
    if (result != Result::OK) return result;

    std::wstring name;
    ObjHandle* serviceObj = service->m_pObjHandle;
    if (serviceObj == nullptr) return Result::INVALID_HANDLE;
    result = m_ObjMng.getAttribUnsave(serviceObj, ServiceAttrib::SERVICE_NAME, name, 0);
    if (result != Result::OK) return result;
    // Duplicates are detected by name, not by id. Example: names {"a", "b"} and service name "b"
    // stops at i = 1 with SERVICE_LISTED, and nothing is written.
    for (std::uint16_t i = 0; i < names.getCount(); ++i) {
        std::wstring listed;
        if (names.getString(i, listed) == 0 && listed == name) return Result::SERVICE_LISTED;
    }

    ids.addID(service->m_ServiceID);
    names.addString(name);
    // A new entry has an empty parameter string and is active; the four lists grow together, so
    // index i describes one service in each.
    params.addString(std::wstring());
    active.addBool(true);
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    const std::pair<std::uint8_t, const KVAArray*> writes[] = {{ApplicationAttrib::SERVICE_IDS, &ids},
                                                               {ApplicationAttrib::SERVICE_NAMES, &names},
                                                               {ApplicationAttrib::SERVICE_PARAMETERS, &params},
                                                               {ApplicationAttrib::SERVICE_ACTIVE, &active}};
    // All four writes share one time stamp and MAINUNIT_ID as writer; a failing write returns its
    // code before the object is written to file.
    for (const auto& [attrib, values] : writes) {
        result = m_ObjMng.setAttribUnsave(app, false, time, MAINUNIT_ID, attrib, *values, false);
        if (result < 0) return result;
    }
    // Persists the whole object rather than single groups.
    return m_FileMng.writeObject(app);
}

std::int32_t AppRegistry::clearAppServices(const Binary16& appID) {
    ObjHandle* app = nullptr;
    std::int32_t result = m_ObjMng.getObj(app, mc_AppTypeID, appID);
    if (result != Result::OK) return result;
    {
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        // SERVICE_IDS becomes an empty id array with time 0 and an empty writer id; only the store
        // is changed, with no writeObject here.
        result = m_ObjMng.setAttribUnsave(app, false, 0, Binary16::EMPTY, ApplicationAttrib::SERVICE_IDS,
                                          KVAArray(KessTypes::EDataType_ID), false);
    }
    freeObjHandle(&m_ObjMng, app);
    return result;
}

std::string AppRegistry::getSettingsPath(const std::string& dataPath) {
    // The settings file is looked up one level above dataPath: combinePath(combinePath(dataPath,
    // ".."), mc_SettingsFileName).
    return KessTools::File::combinePath(KessTools::File::combinePath(dataPath, ".."), mc_SettingsFileName);
}

std::int32_t AppRegistry::readAppSettings(const std::string& dataPath, const std::string& /*systemDir*/,
                                          const Binary16& mainUnitID) {
    const std::string path = getSettingsPath(dataPath);
    // A missing settings file is not an error, and nothing is changed.
    if (!KessTools::File::exists(path)) return Result::OK;
    std::int32_t result = load(path);
    if (result == Result::OK) {
        const std::wstring typeName = KessTypes::Convert::toWString(getProperty("AppTypeName"));
        const std::wstring appName = KessTypes::Convert::toWString(getProperty("AppName"));
        const std::string location = getProperty("Location");
        result = updateAppName(typeName, appName, mainUnitID);
        // Moving runs only after renaming returned a non-negative code, and uses the same type and
        // application names.
        if (result >= 0) result = applyLocation(typeName, appName, location, mainUnitID);
    }
    // Drops the loaded properties on every path after the existence check, so none stay between
    // calls.
    clear();
    return result;
}

std::int32_t AppRegistry::updateAppName(const std::wstring& typeName, const std::wstring& appName,
                                        const Binary16& mainUnitID) {
    ObjHandle* type = nullptr;
    ObjHandle* app = nullptr;
    std::int32_t result = findAppType(typeName, type);
    // The application of the type on this MainUnit that has a context, as findAppOfType selects
    // it.
    if (result == Result::OK) result = findAppOfType(type, app, mainUnitID);
    if (result == Result::OK) {
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        std::wstring current;
        result = m_ObjMng.getAttribUnsave(app, ApplicationAttrib::APP_NAME, current, 0);
        // An unchanged name writes nothing and keeps the stored time stamp.
        if (result == Result::OK && current != appName) {
            std::uint8_t group = 0;
            // The group of APP_NAME is looked up first, so only that group is persisted.
            result = ObjManager::getGroupPropID(app, ApplicationAttrib::APP_NAME, group);
            if (result == Result::OK)
                result = m_ObjMng.setAttribUnsave(app, false, KessTools::KMTime::getCurrentTime(), MAINUNIT_ID,
                                                  ApplicationAttrib::APP_NAME, appName, false);
            if (result >= 0) result = m_FileMng.writeObjectGroup(app, group);
        }
    }
    // Either handle may still be null after a failed lookup; only those obtained are freed.
    if (app != nullptr) freeObjHandle(&m_ObjMng, app);
    if (type != nullptr) freeObjHandle(&m_ObjMng, type);
    return result;
}

std::int32_t AppRegistry::applyLocation(const std::wstring& typeName, const std::wstring& appName,
                                        const std::string& locationText, const Binary16& mainUnitID) {
    ObjHandle* app = nullptr;
    std::int32_t result = findAppByTypeName(typeName, appName, app, mainUnitID);
    if (result != Result::OK) return result;
    KVAArray locations, contexts;
    {
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        result = m_ObjMng.getAttrib(app, CommonAttrib::LOCATION, locations, 0);
        if (result == Result::OK) result = m_ObjMng.getAttrib(app, ApplicationAttrib::CONTEXTS, contexts, 0);
    }
    // Freed as soon as the two lists are copied; the later steps work from these values.
    freeObjHandle(&m_ObjMng, app);
    if (result != Result::OK) return result;
    // Both lists must hold ids, with exactly one location: 0 gives APP_WITHOUT_LOCATION, 2 or more
    // APP_MANY_LOCATIONS.
    if (locations.getDataType() != KessTypes::EDataType_ID || contexts.getDataType() != KessTypes::EDataType_ID)
        return Result::WRONG_DATATYPE;
    if (locations.getCount() == 0) return Result::APP_WITHOUT_LOCATION;
    if (locations.getCount() > 1) return Result::APP_MANY_LOCATIONS;
    Binary16 current, context;
    locations.getID(0, current);
    // Without a context, context keeps its default-constructed value and is given to new location
    // objects as it is.
    if (contexts.getCount() > 0) contexts.getID(0, context);

    const Binary16 location = KessTools::Tools::stringToLocation(locationText);
    // Same location as now: nothing is created or moved.
    if (location == current) return Result::OK;
    // The target location and all its parents must exist before objects are pointed at it.
    result = ensureLocation(location, context);
    if (result < 0) return result;
    return moveLocation(current, location);
}

bool AppRegistry::getLocationType(const Binary16& location, std::uint32_t& typeID, std::uint16_t& number) {
    const int depth = KessTools::Tools::locationGetDepth(location);
    if (depth < 1 || depth > 4) return false;
    typeID = LOCATION_TYPES[depth - 1];
    const std::vector<std::uint16_t> numbers = KessTools::Tools::locationGetNumberPath(location);
    // The number is the last entry of the number path, masked to its low 12 bits (0x1005 gives 5);
    // an empty path gives 0.
    number = numbers.empty() ? 0 : static_cast<std::uint16_t>(numbers.back() & 0x0FFF);
    return true;
}

// Creates the location object if it is missing, then recurses to its parent, so every ancestor up
// to a location whose parent is LOCATION_EMPTY exists. The parents of an already registered
// location are still checked.
std::int32_t AppRegistry::ensureLocation(const Binary16& location, const Binary16& context) {
    const Binary16 parent = KessTools::Tools::locationGetParent(location);
    const bool hasParent = parent != KessTools::Tools::LOCATION_EMPTY;
    if (!isRegistered(location)) {
        std::uint32_t typeID = 0;
        std::uint16_t number = 0;
        if (!getLocationType(location, typeID, number)) return Result::BAD_LOCATION_DEPTH;
        // The lock is taken only on the creating path, after isRegistered has run.
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        const std::uint64_t time = KessTools::KMTime::getCurrentTime();
        ObjHandle* created = nullptr;
        std::int32_t result = m_ObjMng.newObj(created, typeID, location, time, MAINUNIT_ID);
        if (result >= 0)
            result = m_ObjMng.setAttribUnsave<DT::ID>(created, false, time, MAINUNIT_ID, CommonAttrib::CONTEXT,
                                                      &context, 1, false);
        if (result >= 0)
            result = m_ObjMng.setAttribUnsave<DT::UInt16>(created, false, time, MAINUNIT_ID, LocationAttrib::NUMBER,
                                                          &number, 1, false);
        // The parent goes in before the object is written, so that the link survives a restart.
        if (result >= 0 && hasParent)
            result = m_ObjMng.setAttribUnsave<DT::ID>(created, false, time, MAINUNIT_ID, CommonAttrib::LOCATION,
                                                      &parent, 1, false);
        // Registered once its context, number and parent are set, then written to file.
        if (result >= 0) result = m_ObjMng.registerObj(created, Binary16::EMPTY, false);
        if (result >= 0) result = m_FileMng.writeObject(created);
        // The creating reference is released on success and failure alike.
        if (created != nullptr) freeObjHandle(&m_ObjMng, created);
        if (result < 0) return result;
    }
    return hasParent ? ensureLocation(parent, context) : Result::OK;
}

// Selects every object whose LOCATION equals oldLocation and rewrites it to newLocation,
// persisting only each object's LOCATION group.
std::int32_t AppRegistry::moveLocation(const Binary16& oldLocation, const Binary16& newLocation) {
    ObjHandle* statement = nullptr;
    std::int32_t result;
    {
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        result = Statement::attribute(m_ObjMng, CommonAttrib::LOCATION, 0, oldLocation, statement, 0, Binary16::EMPTY);
    }
    if (result < 0) return result;
    std::vector<ObjHandle*> found;
    result = Select::checkType(statement, m_pObjMng, &m_SelectConf, found);
    if (result == Result::OK) {
        KessTools::CriticalSection::Lock lock(m_ObjMng.getLock());
        // One time stamp for all objects moved in this call.
        const std::uint64_t time = KessTools::KMTime::getCurrentTime();
        for (ObjHandle* handle : found) {
            std::uint8_t group = 0;
            result = ObjManager::getGroupPropID(handle, CommonAttrib::LOCATION, group);
            if (result >= 0)
                result = m_ObjMng.setAttribUnsave<DT::ID>(handle, false, time, MAINUNIT_ID, CommonAttrib::LOCATION,
                                                          &newLocation, 1, false);
            if (result >= 0) result = m_FileMng.writeObjectGroup(handle, group);
            // The first failing object stops the loop; objects handled before it keep the new
            // location.
            if (result < 0) break;
        }
    }
    freeObjHandles(&m_ObjMng, found);
    freeObjHandle(&m_ObjMng, statement);
    // Positive codes collapse to OK.
    return result < 0 ? result : Result::OK;
}

bool AppRegistry::isRegistered(const Binary16& id) {
    ObjHandle* handle = nullptr;
    // Looks up by id alone, of any type; any code other than OK counts as not registered.
    if (m_ObjMng.getObj(handle, id) != Result::OK) return false;
    freeObjHandle(&m_ObjMng, handle);
    return true;
}

bool AppRegistry::needsSettingsImport(const std::string& settingsPath, const std::string& stampPath) {
    KessTools::Properties stamp;
    // A missing or unreadable stamp always asks for an import.
    if (!KessTools::File::exists(stampPath) || stamp.load(stampPath) != 0) return true;
    std::uint64_t modTime = 0;
    KessTools::File::getFileMTime(settingsPath, modTime);
    unsigned long long stamped = 0;
    if (!tryFromString(stamped, stamp.getProperty("FileModTime"), EFormatFlag_DEC)) return true;
    // Import is also needed when FileModTime is not a decimal number, differs from the settings
    // file's current modification time, or FileMD5 is not "-".
    return stamped != modTime || stamp.getProperty("FileMD5") != "-";
}

std::int32_t AppRegistry::writeStamp(const std::string& settingsPath, const std::string& stampPath) {
    std::uint64_t modTime = 0;
    KessTools::File::getFileMTime(settingsPath, modTime);
    KessTools::Properties stamp;
    // Writes exactly the two keys that needsSettingsImport checks, so a stamp written after an
    // import matches until the settings file's modification time changes.
    stamp.setProperty("FileModTime", std::to_string(modTime));
    stamp.setProperty("FileMD5", "-");
    // The second argument is the header comment stored with the properties.
    return stamp.store(stampPath, std::string(" Modification time of file ") + mc_SettingsFileName);
}

}  // namespace KessVaro
