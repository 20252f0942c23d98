// Roots of transfers: the expansion of "$token$" parts and the folders a transfer may use.

#include "KessVaro/WellKnownIDs.h"
#include "ddi/WellKnownAttribs.h"
#include "filetransfer/Agent.h"
#include "KessTools/File.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro::FileTransfer {

using KessTypes::Binary16;
using KessTypes::Convert;
using KessTypes::KVAError;

namespace {

// The "_req" folder beside a folder.
std::string besideReq(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are dropped first so the suffix joins the last name, as in "/data//" giving
    // "/data_req"; a lone "/" is kept and gives "/_req".
    return folder + "_req";
}

// Handles taken for one expansion, released on every way out.
struct Handles {
    // The store both handles are freed into; it must be set before either handle is taken, since
    // the destructor passes it with each one.
    ObjManager* store = nullptr;
    ObjHandle* mainUnit = nullptr;
    ObjHandle* service = nullptr;
    ~Handles() {
        if (mainUnit) freeObjHandle(store, mainUnit);
        if (service) freeObjHandle(store, service);
    }
};

// Builds a chain whose outer entry carries code, whose inner entry carries the store's return code
// rc, and whose two parameters are the object's ID and the attribute's name.
std::unique_ptr<KVAError> attribError(std::int32_t code, const Binary16& object, const char* name, std::int32_t rc) {
    return std::make_unique<KVAError>(code, std::make_unique<KVAError>(rc), std::make_unique<KVAError::Param>(object),
                                      std::make_unique<KVAError::Param>(name));
}

// The ID of the object a handle refers to, used only as a parameter of attribute errors.
Binary16 objectId(ObjManager& store, ObjHandle* handle) {
    Binary16 id;
    store.getObjPropID(handle, id);
    return id;
}

// The folders of a service object as the expansion joins them (URI, URI + HistPath, URI + LogFilePath).
bool serviceFolders(ObjManager& store, ObjHandle* service, std::string& uri, std::string& hist, std::string& log,
                    std::unique_ptr<KVAError>& error) REQUIRES(store.getLock()) {
    // The Unsave reads are why the caller must hold the store's lock. The first failing read sets
    // error and returns false, leaving the later outputs untouched. uri is returned as read, while
    // HistPath and LogFilePath are each joined onto it.
    std::int32_t rc = store.getAttribUnsave(service, ServiceAttrib::SERVICE_PATH, uri, 0);
    if (rc < 0) {
        error = attribError(Result::TRANSFER_SERVICE_ATTRIB, objectId(store, service), "URI", rc);
        return false;
    }
    std::string part;
    if ((rc = store.getAttribUnsave(service, ServiceAttrib::HISTORY_PATH, part, 0)) < 0) {
        error = attribError(Result::TRANSFER_SERVICE_ATTRIB, objectId(store, service), "HistPath", rc);
        return false;
    }
    hist = KessTools::File::combinePath(uri, part);
    if ((rc = store.getAttribUnsave(service, ServiceAttrib::LOG_FILE_PATH, part, 0)) < 0) {
        error = attribError(Result::TRANSFER_SERVICE_ATTRIB, objectId(store, service), "LogFilePath", rc);
        return false;
    }
    log = KessTools::File::combinePath(uri, part);
    return true;
}

// The service object whose ServiceID is node; null when the store holds none. Under the store's lock.
ObjHandle* findServiceObject(ObjManager& store, const Binary16& node) REQUIRES(store.getLock()) {
    // A linear scan over every registered service object. Each handle that does not match is freed
    // at once, so the only one left open is the match returned, which the caller then owns and
    // must free. When several objects share the ID, the first in registry order wins.
    const auto& registry = store.getRegistry();
    auto services = registry.find(TypeID::SERVICE);
    if (services == registry.end()) return nullptr;
    for (const auto& [id, obj] : services->second) {
        ObjHandle* h = getObjHandle(obj, true);
        Binary16 serviceId;
        if (store.getAttrib<DT::ID>(h, ServiceAttrib::SERVICE_ID, &serviceId, 0) == 0 && serviceId == node) return h;
        freeObjHandleUnsave(&store, h);
    }
    return nullptr;
}

// Expands the "$token$" parts of a root from the MainUnit object and, for the service tokens, the
// service object; what fails leaves its error in the holder.
class RootTokens {
public:
    // The MainUnit's ID is read once here for the error parameters, so handles.mainUnit must
    // already be taken; mangleRoot checks it before building this.
    RootTokens(ObjManager& store, Handles& handles, KVAError::Holder& errors)
        : m_Store(store), m_Handles(handles), m_Errors(errors), m_MainUnitObj(objectId(store, handles.mainUnit)) {}

    // The root with every token replaced; false when a token is unclosed or cannot be expanded.
    bool expandAll(const std::wstring& path, std::string& result) {
        // Text between tokens is converted and appended as is. Each "$name$" is replaced by its
        // expansion, and scanning resumes after the closing "$": for "$MU:LogDir$/x" the token
        // "MU:LogDir" is expanded and "/x" appended. A lone "$", as in "a$b", is an unclosed
        // token, and "$$" yields an empty token, which expand reports as unknown. Output is
        // appended to result, so callers pass it empty.
        for (std::size_t i = 0; i < path.size();) {
            if (path[i] != L'$') {
                const std::size_t next = path.find(L'$', i);
                result += Convert::toAString(path.substr(i, next == std::wstring::npos ? std::wstring::npos : next - i));
                i = next == std::wstring::npos ? path.size() : next;
                continue;
            }
            const std::size_t close = path.find(L'$', i + 1);
            if (close == std::wstring::npos) {
                m_Errors.setError(KVAError(Result::TRANSFER_UNCLOSED_TOKEN));
                return false;
            }
            std::string value;
            // The first failing token ends the whole expansion; its error is already in the
            // holder, and result keeps what was appended so far.
            if (!expand(path.substr(i + 1, close - i - 1), value)) return false;
            result += value;
            i = close + 1;
        }
        return true;
    }

private:
    bool expand(const std::wstring& token, std::string& out) {
        // Token names are matched exactly, case included.
        if (token == L"MU:SysDir" || token == L"MU:HistDir" || token == L"MU:LogDir") return mainUnitFolder(token, out);
        if (token == L"SystemID") return systemId(out);
        if (token == L"GlobalResDir") {
            out = KessTools::File::getGlobalResDir();
            return true;
        }
        if (token == L"Svc:SysDir" || token == L"Svc:HistDir" || token == L"Svc:LogDir" || token == L"ServiceID" ||
            token == L"ServiceCat") {
            // Without a service object, a service token fails exactly like a name that is not
            // known at all.
            if (!m_Handles.service) return unknown(token);
            return serviceToken(token, out);
        }
        return unknown(token);
    }

    // The MainUnit's folders, relative ones below the working folder.
    bool mainUnitFolder(const std::wstring& token, std::string& out) {
        // Each attribute value is joined onto the current working folder, so relative values land
        // below it.
        const std::string cwd = KessTools::File::getCurrentDir();
        std::string value;
        // SysDir is DataPath with its trailing slashes removed and "/System_" plus the system ID
        // appended; if either read fails, the token fails.
        if (token == L"MU:SysDir") {
            std::string id;
            if (!mainUnitText(MainUnitAttrib::DATA_PATH, "DataPath", value) || !systemId(id)) return false;
            out = KessTools::File::combinePath(cwd, value);
            while (out.size() > 1 && out.back() == '/') out.pop_back();
            out += "/System_" + id;
            return true;
        }
        const bool hist = token == L"MU:HistDir";
        if (!mainUnitText(hist ? MainUnitAttrib::HIST_PATH : MainUnitAttrib::LOG_FILE_PATH,
                          hist ? "HistPath" : "LogFilePath", value))
            return false;
        out = KessTools::File::combinePath(cwd, value);
        return true;
    }

    bool serviceToken(const std::wstring& token, std::string& out) {
        // The service's ID is read up front only to serve as the parameter of any attribute error
        // below.
        const Binary16 serviceObj = objectId(m_Store, m_Handles.service);
        // Svc:SysDir is recognised but always refused with NOT_SUPPORTED.
        if (token == L"Svc:SysDir") {
            m_Errors.setError(KVAError(Result::NOT_SUPPORTED));
            return false;
        }
        if (token == L"ServiceID") {
            Binary16 id;
            const std::int32_t rc = m_Store.getAttrib<DT::ID>(m_Handles.service, ServiceAttrib::SERVICE_ID, &id, 0);
            if (rc < 0) {
                m_Errors.setError(attribError(Result::TRANSFER_MAINUNIT_ATTRIB, serviceObj, "ServiceID", rc));
                return false;
            }
            out = id.toString();
            return true;
        }
        if (token == L"ServiceCat") {
            std::uint8_t category = 0;
            const std::int32_t rc =
                m_Store.getAttrib<DT::Byte>(m_Handles.service, ServiceAttrib::SERVICE_CATEGORY, &category, 0);
            if (rc < 0) {
                m_Errors.setError(attribError(Result::TRANSFER_MAINUNIT_ATTRIB, serviceObj, "ServiceCategory", rc));
                return false;
            }
            // Category 1 expands to "BGService", 2 to "HMI", and any other value to nothing, which
            // still counts as success.
            out = category == 1 ? "BGService" : category == 2 ? "HMI" : "";
            return true;
        }
        std::string uri, hist, log;
        std::unique_ptr<KVAError> error;
        // Only the folder reads take the store's lock here, because serviceFolders reads with the
        // Unsave accessors; the ID and category reads above go through getAttrib.
        KessTools::CriticalSection::Lock lock(m_Store.getLock());
        if (!serviceFolders(m_Store, m_Handles.service, uri, hist, log, error)) {
            m_Errors.setError(std::move(error));
            return false;
        }
        // All three folders were read. The token then picks the history folder, or for Svc:LogDir
        // the log folder.
        out = token == L"Svc:HistDir" ? hist : log;
        return true;
    }

    // A negative return code is an error and is recorded with the attribute's name; zero or
    // positive counts as success.
    bool mainUnitText(std::uint8_t index, const char* name, std::string& value) {
        const std::int32_t rc = m_Store.getAttrib(m_Handles.mainUnit, index, value, 0);
        if (rc < 0) m_Errors.setError(attribError(Result::TRANSFER_MAINUNIT_ATTRIB, m_MainUnitObj, name, rc));
        return rc >= 0;
    }

    bool systemId(std::string& value) {
        Binary16 id;
        const std::int32_t rc = m_Store.getAttrib<DT::ID>(m_Handles.mainUnit, MainUnitAttrib::SYSTEM_ID, &id, 0);
        if (rc < 0) m_Errors.setError(attribError(Result::TRANSFER_MAINUNIT_ATTRIB, m_MainUnitObj, "SystemID", rc));
        value = id.toString();
        return rc >= 0;
    }

    // The token's name is the error's only parameter.
    bool unknown(const std::wstring& token) {
        m_Errors.setError(KVAError(Result::TRANSFER_UNKNOWN_TOKEN, nullptr, std::make_unique<KVAError::Param>(token)));
        return false;
    }

    ObjManager& m_Store;
    Handles& m_Handles;
    KVAError::Holder& m_Errors;
    const Binary16 m_MainUnitObj;
};

}  // namespace

void Agent::mangleRoot(KVAError::Holder& errors, std::wstring& path, const Binary16& requested) {
    // The holder is cleared first so that an empty holder afterwards means success. On every
    // failure path, path itself is left unchanged, since it is only assigned at the end.
    errors.clear();
    // An empty requested node falls back to the agent's default. If that is empty too, no service
    // object is looked up, and the service tokens then fail as unknown.
    const Binary16 node = requested.isEmpty() ? m_DefaultNode : requested;
    if (!m_pObjMng) {
        errors.setError(KVAError(Result::TRANSFER_NO_MAINUNIT_OBJ, nullptr, std::make_unique<KVAError::Param>(m_MainUnitID)));
        return;
    }
    ObjManager& store = *m_pObjMng;
    Handles handles;
    handles.store = m_pObjMng;
    {
        // The agent's lock first, the store's inside it.
        KessTools::MutexLock lock(m_Lock);
        KessTools::CriticalSection::Lock storeLock(store.getLock());
        if (!node.isEmpty()) handles.service = findServiceObject(store, node);
        // The return code of getObj is not inspected; success is judged by whether the handle came
        // back set.
        store.getObj(handles.mainUnit, TypeID::MAINUNIT, m_MainUnitID);
    }
    if (!handles.mainUnit) {
        errors.setError(KVAError(Result::TRANSFER_NO_MAINUNIT_OBJ, nullptr, std::make_unique<KVAError::Param>(m_MainUnitID)));
        return;
    }
    // A node that was asked for but names no service object fails here, before any token is looked
    // at, even when the root holds no service token.
    if (!node.isEmpty() && !handles.service) {
        errors.setError(KVAError(Result::TRANSFER_NO_SERVICE_OBJ, nullptr, std::make_unique<KVAError::Param>(node)));
        return;
    }
    std::string result;
    if (!RootTokens(store, handles, errors).expandAll(path, result)) return;
    // Backslashes become slashes after expansion, so those inside expanded folder values are
    // turned as well.
    for (char& c : result)
        if (c == '\\') c = '/';
    path = Convert::toWString(result);
}

bool Agent::isAllowedRoot(const std::string& root, const Binary16& service, bool source, std::string* folder) {
    // An empty resolution means the root could not be made absolute, and it is refused, as is any
    // call without a store.
    const std::string resolved = resolvedPath(root);
    if (resolved.empty() || !m_pObjMng) return false;
    std::vector<std::string> folders;
    const std::string cwd = KessTools::File::getCurrentDir();
    ObjManager& store = *m_pObjMng;
    {
        KessTools::CriticalSection::Lock lock(store.getLock());
        ObjHandle* mu = nullptr;
        // The MainUnit's data, history, log and backup folders are allowed, each joined onto the
        // working folder, plus the "_req" sibling of the data folder. Attributes that fail to read
        // or are empty are skipped.
        if (store.getObj(mu, TypeID::MAINUNIT, m_MainUnitID) == 0 && mu) {
            for (std::uint8_t index : {MainUnitAttrib::DATA_PATH, MainUnitAttrib::HIST_PATH,
                                       MainUnitAttrib::LOG_FILE_PATH, MainUnitAttrib::BACKUP_PATH}) {
                std::string value;
                if (store.getAttribUnsave(mu, index, value, 0) < 0 || value.empty()) continue;
                const std::string path = KessTools::File::combinePath(cwd, value);
                folders.push_back(path);
                if (index == MainUnitAttrib::DATA_PATH) folders.push_back(besideReq(path));
            }
            freeObjHandleUnsave(&store, mu);
        }
        // For a requester service, every service object with that ServiceID adds its URI, history
        // and log folders and the URI's "_req" sibling. This happens only when all its folders
        // read and its URI is not empty.
        if (!service.isEmpty()) {
            auto services = store.getRegistry().find(TypeID::SERVICE);
            if (services != store.getRegistry().end()) {
                for (const auto& [id, obj] : services->second) {
                    ObjHandle* h = getObjHandle(obj, true);
                    Binary16 serviceId;
                    std::string uri, hist, log;
                    std::unique_ptr<KVAError> error;
                    if (store.getAttrib<DT::ID>(h, ServiceAttrib::SERVICE_ID, &serviceId, 0) == 0 &&
                        serviceId == service && serviceFolders(store, h, uri, hist, log, error) && !uri.empty()) {
                        folders.insert(folders.end(), {uri, hist, log, besideReq(uri)});
                    }
                    freeObjHandleUnsave(&store, h);
                }
            }
        }
    }
    // The global resource folder is allowed only when the root is a source, that is, read from.
    if (source) folders.push_back(KessTools::File::getGlobalResDir());
    for (const std::string& allowed : folders) {
        if (allowed.empty()) continue;
        // Each allowed folder is resolved the same way as the root so the two compare in one form;
        // one that cannot be resolved becomes empty and matches nothing. The first folder that
        // holds the root wins, and its resolved form goes to folder.
        std::string base = resolvedPath(allowed);
        if (!isInsideFolder(resolved, base)) continue;
        if (folder) *folder = std::move(base);
        return true;
    }
    return false;
}

}  // namespace KessVaro::FileTransfer
