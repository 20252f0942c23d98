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
    return folder + "_req";
}

// Handles taken for one expansion, released on every way out.
struct Handles {
    ObjManager* store = nullptr;
    ObjHandle* mainUnit = nullptr;
    ObjHandle* service = nullptr;
    ~Handles() {
        if (mainUnit) freeObjHandle(store, mainUnit);
        if (service) freeObjHandle(store, service);
    }
};

std::unique_ptr<KVAError> attribError(std::int32_t code, const Binary16& object, const char* name, std::int32_t rc) {
    return std::make_unique<KVAError>(code, std::make_unique<KVAError>(rc), std::make_unique<KVAError::Param>(object),
                                      std::make_unique<KVAError::Param>(name));
}

Binary16 objectId(ObjManager& store, ObjHandle* handle) {
    Binary16 id;
    store.getObjPropID(handle, id);
    return id;
}

// The folders of a service object as the expansion joins them (URI, URI + HistPath, URI + LogFilePath).
bool serviceFolders(ObjManager& store, ObjHandle* service, std::string& uri, std::string& hist, std::string& log,
                    std::unique_ptr<KVAError>& error) REQUIRES(store.getLock()) {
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

}  // namespace

void Agent::mangleRoot(KVAError::Holder& errors, std::wstring& path, const Binary16& requested) {
    errors.clear();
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
        if (!node.isEmpty()) {
            const auto& registry = store.getRegistry();
            auto services = registry.find(TypeID::SERVICE);
            if (services != registry.end()) {
                for (const auto& [id, obj] : services->second) {
                    ObjHandle* h = getObjHandle(obj, true);
                    Binary16 serviceId;
                    if (store.getAttrib<DT::ID>(h, ServiceAttrib::SERVICE_ID, &serviceId, 0) == 0 &&
                        serviceId == node) {
                        handles.service = h;
                        break;
                    }
                    freeObjHandleUnsave(&store, h);
                }
            }
        }
        store.getObj(handles.mainUnit, TypeID::MAINUNIT, m_MainUnitID);
    }
    if (!handles.mainUnit) {
        errors.setError(KVAError(Result::TRANSFER_NO_MAINUNIT_OBJ, nullptr, std::make_unique<KVAError::Param>(m_MainUnitID)));
        return;
    }
    if (!node.isEmpty() && !handles.service) {
        errors.setError(KVAError(Result::TRANSFER_NO_SERVICE_OBJ, nullptr, std::make_unique<KVAError::Param>(node)));
        return;
    }

    const Binary16 muId = objectId(store, handles.mainUnit);
    auto muText = [&](std::uint8_t index, const char* name, std::string& value) {
        std::int32_t rc;
        {
            KessTools::CriticalSection::Lock lock(store.getLock());
            rc = store.getAttribUnsave(handles.mainUnit, index, value, 0);
        }
        if (rc < 0) errors.setError(attribError(Result::TRANSFER_MAINUNIT_ATTRIB, muId, name, rc));
        return rc >= 0;
    };
    auto muId4 = [&](std::string& value) {
        Binary16 systemId;
        const std::int32_t rc = store.getAttrib<DT::ID>(handles.mainUnit, MainUnitAttrib::SYSTEM_ID, &systemId, 0);
        if (rc < 0) errors.setError(attribError(Result::TRANSFER_MAINUNIT_ATTRIB, muId, "SystemID", rc));
        value = systemId.toString();
        return rc >= 0;
    };
    auto unknown = [&](const std::wstring& token) {
        errors.setError(KVAError(Result::TRANSFER_UNKNOWN_TOKEN, nullptr, std::make_unique<KVAError::Param>(token)));
        return false;
    };
    auto expand = [&](const std::wstring& token, std::string& out) -> bool {
        const std::string cwd = KessTools::File::getCurrentDir();
        std::string value;
        if (token == L"MU:SysDir") {
            std::string systemId;
            if (!muText(MainUnitAttrib::DATA_PATH, "DataPath", value) || !muId4(systemId)) return false;
            out = KessTools::File::combinePath(cwd, value);
            while (out.size() > 1 && out.back() == '/') out.pop_back();
            out += "/System_" + systemId;
        } else if (token == L"MU:HistDir") {
            if (!muText(MainUnitAttrib::HIST_PATH, "HistPath", value)) return false;
            out = KessTools::File::combinePath(cwd, value);
        } else if (token == L"MU:LogDir") {
            if (!muText(MainUnitAttrib::LOG_FILE_PATH, "LogFilePath", value)) return false;
            out = KessTools::File::combinePath(cwd, value);
        } else if (token == L"SystemID") {
            return muId4(out);
        } else if (token == L"GlobalResDir") {
            out = KessTools::File::getGlobalResDir();
        } else if (token == L"Svc:SysDir" || token == L"Svc:HistDir" || token == L"Svc:LogDir" ||
                   token == L"ServiceID" || token == L"ServiceCat") {
            if (!handles.service) return unknown(token);
            const Binary16 serviceObj = objectId(store, handles.service);
            if (token == L"Svc:SysDir") {
                errors.setError(KVAError(Result::NOT_SUPPORTED));
                return false;
            }
            if (token == L"ServiceID") {
                Binary16 id;
                const std::int32_t rc = store.getAttrib<DT::ID>(handles.service, ServiceAttrib::SERVICE_ID, &id, 0);
                if (rc < 0) {
                    errors.setError(attribError(Result::TRANSFER_MAINUNIT_ATTRIB, serviceObj, "ServiceID", rc));
                    return false;
                }
                out = id.toString();
            } else if (token == L"ServiceCat") {
                std::uint8_t category = 0;
                const std::int32_t rc =
                    store.getAttrib<DT::Byte>(handles.service, ServiceAttrib::SERVICE_CATEGORY, &category, 0);
                if (rc < 0) {
                    errors.setError(attribError(Result::TRANSFER_MAINUNIT_ATTRIB, serviceObj, "ServiceCategory", rc));
                    return false;
                }
                out = category == 1 ? "BGService" : category == 2 ? "HMI" : "";
            } else {
                std::string uri, hist, log;
                std::unique_ptr<KVAError> error;
                KessTools::CriticalSection::Lock lock(store.getLock());
                if (!serviceFolders(store, handles.service, uri, hist, log, error)) {
                    errors.setError(std::move(error));
                    return false;
                }
                out = token == L"Svc:HistDir" ? hist : log;
            }
        } else {
            return unknown(token);
        }
        return true;
    };

    std::string result;
    for (std::size_t i = 0; i < path.size();) {
        if (path[i] != L'$') {
            const std::size_t next = path.find(L'$', i);
            result += Convert::toAString(path.substr(i, next == std::wstring::npos ? std::wstring::npos : next - i));
            i = next == std::wstring::npos ? path.size() : next;
            continue;
        }
        const std::size_t close = path.find(L'$', i + 1);
        if (close == std::wstring::npos) {
            errors.setError(KVAError(Result::TRANSFER_UNCLOSED_TOKEN));
            return;
        }
        std::string value;
        if (!expand(path.substr(i + 1, close - i - 1), value)) return;
        result += value;
        i = close + 1;
    }
    for (char& c : result)
        if (c == '\\') c = '/';
    path = Convert::toWString(result);
}

bool Agent::isAllowedRoot(const std::string& root, const Binary16& service, bool source, std::string* folder) {
    const std::string resolved = resolvedPath(root);
    if (resolved.empty() || !m_pObjMng) return false;
    std::vector<std::string> folders;
    const std::string cwd = KessTools::File::getCurrentDir();
    ObjManager& store = *m_pObjMng;
    {
        KessTools::CriticalSection::Lock lock(store.getLock());
        ObjHandle* mu = nullptr;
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
    if (source) folders.push_back(KessTools::File::getGlobalResDir());
    for (const std::string& allowed : folders) {
        if (allowed.empty()) continue;
        std::string base = resolvedPath(allowed);
        if (!isInsideFolder(resolved, base)) continue;
        if (folder) *folder = std::move(base);
        return true;
    }
    return false;
}

}  // namespace KessVaro::FileTransfer
