/*
 * Loads a file manager's type definitions from the metadata file in one of two modes. In full
 * mode, read walks every record and defines each type in the object store under the store's lock.
 * In on-demand mode it only builds or reuses an offset index; loadTypeDefinition later reopens the
 * file and reads one definition object at the indexed offset. read must succeed before
 * loadTypeDefinition can work, because read sets both the metadata file record and, in on-demand
 * mode, the index. reset drops both.
 */
#include "files/TypeDefFiles.h"

#include <fstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTypes/Exception.h"
#include "KessVaro/Results.h"
#include "KessVaro/RuntimeVariant.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/BinFileMng.h"
#include "files/BinFileMngInternal.h"
#include "files/SnapshotObjects.h"
#include "files/SnapshotReader.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

// Process-wide variant. It stays STANDARD until read meets a metadata header whose options equal
// RESTRICTED_OPTIONS, and nothing in this file sets it back.
std::atomic<ERuntimeVariant> m_RuntimeVariant{ERuntimeVariant_STANDARD};

using namespace BinFileMngDetail;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_FATAL;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;
using KessTypes::Exception;

namespace {

constexpr std::uint16_t RESTRICTED_OPTIONS = 255;

}  // namespace

std::int32_t TypeDefFiles::scanDefinitions(std::istream& stream, const std::string& path, bool onDemand,
                                           bool& rebuild) {
    if (onDemand) {
        const std::int32_t stopped = scanTypeDefinitions(stream, *m_pTypeDefIdx);
        if (stopped != Result::OK) {
            // The types indexed so far stay usable for this run; an index of a partial scan is not
            // kept, so the next start scans again.
            rebuild = false;
            KVA_LOG(ELogLevel_WARN, KVA_LOC("BinFileMng"),
                    "Indexing of metafile strPath=" << path << " stopped at a malformed type definition, "
                                                    << m_pTypeDefIdx->size() << " types indexed. Error code:"
                                                    << stopped);
        }
        return stopped;
    }
    // Full mode needs the object store because every definition becomes a store object. The
    // store's lock is held for the whole walk, across every newObj and defineType.
    if (m_Files.m_pObjMng == nullptr)
        throw Exception(Result::INVALID_ARGUMENT, "Create ObjTypeDef failed", "BinFileMng");
    ObjManager& mng = *m_Files.m_pObjMng;
    KessTools::CriticalSection::Lock lock(mng.getLock());
    std::uint64_t scanPos = PAGE_FILE_HEADER_SIZE;
    ObjDump record;
    std::uint64_t recordOffset = 0;
    while (findNextValidObject(stream, scanPos, record, recordOffset)) {
        // The next search starts just past this record's dump, whatever position reading its
        // groups leaves the stream at.
        scanPos = recordOffset + OBJ_DUMP_SIZE;
        ObjHandle* handle = nullptr;
        std::int32_t result = mng.newObj(handle, 0, METADATA_ID, 0, KessTypes::Binary16::EMPTY);
        if (result != 0) throw Exception(result, "Create ObjTypeDef failed", "BinFileMng");
        result = readObjectGroups(mng, handle, stream, recordOffset, record);
        if (result != 0) {
            freeObjHandle(handle);
            throw Exception(result, "Read Object from metadata file failed", "BinFileMng");
        }
        result = mng.defineType(handle);
        // The handle is freed whether or not defineType succeeded; the error is thrown only
        // afterwards, as on the read failure above.
        freeObjHandle(handle);
        if (result != 0) throw Exception(result, "Define ObjectType failed", "BinFileMng");
    }
    return Result::OK;
}

std::int32_t TypeDefFiles::read(const std::string& path, bool onDemand) {
    if (!KessTools::File::exists(path)) {
        const std::int32_t code = Result::METADATA_MISSING;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "Missing metadata file, strPath=" << path << ". Error code:" << code);
        return code;
    }
    std::ifstream file;
    try {
        file.open(path, std::ios::in | std::ios::binary);
        if (!file.is_open())
            throw Exception(Result::METADATA_MISSING, "Could not open metadata file, strPath=" + path, "BinFileMng");
        std::int32_t result = checkSnapshotHeader(file, path);
        if (result != Result::OK)
            throw Exception(result, "Metadata file version unsupported, strPath=" + path, "BinFileMng");
        m_Files.m_Header.read(file);
        if (m_Files.m_Header.getOptions() == RESTRICTED_OPTIONS) m_RuntimeVariant = ERuntimeVariant_RESTRICTED;
        // clear resets the stream flags that reading the header may have set, so that the seek to
        // the record area takes effect.
        file.clear();
        file.seekg(PAGE_FILE_HEADER_SIZE);
        bool rebuild = true;
        bool scan = true;
        const std::string indexPath = typeDefIndexPath(path);
        // With a current, non-empty index, nothing is scanned or written. An index of another
        // metadata or file version is deleted, so the scan rebuilds it and the write below
        // installs a new one. An index that yields no entries is scanned over again but, because
        // it still exists on disk, is not rewritten. This covers a wrong file type or a file that
        // cannot be opened.
        if (onDemand) {
            m_pTypeDefIdx = std::make_unique<ObjTypeDefIdxFile>();
            if (KessTools::File::exists(indexPath)) {
                result = m_pTypeDefIdx->read(indexPath, m_Files.m_Header.getMetadataVersion());
                if (result == Result::METADATA_VERSION_DIFFERS || result == Result::FILE_WRONG_VERSION) {
                    KessTools::File::removeFile(indexPath);
                } else if (m_pTypeDefIdx->size() > 0) {
                    rebuild = false;
                    scan = false;
                }
            }
        }
        // A stopped on-demand scan only clears rebuild, and read still returns OK with the partial
        // index. In full mode, scanDefinitions throws instead.
        if (scan) scanDefinitions(file, path, onDemand, rebuild);
        file.close();

        if (onDemand) {
            const std::string tempPath = indexPath + "~";
            // A leftover "~" file blocks the write, as does an index file kept above.
            if (rebuild && !KessTools::File::exists(indexPath) && !KessTools::File::exists(tempPath)) {
                // Installed under its name only when complete, so a reader never meets half an index.
                result = m_pTypeDefIdx->write(tempPath, m_Files.m_Header.getMetadataVersion());
                if (result == Result::OK && !KessTools::File::rename(tempPath, indexPath))
                    result = Result::FILE_CREATE_FAILED;
                if (result != Result::OK) {
                    KessTools::File::removeFile(tempPath);
                    KVA_LOG(ELogLevel_WARN, KVA_LOC("BinFileMng"),
                            "Writing index file failed, strPath=" << indexPath << ". Error code:" << result);
                }
            }
            KVA_LOG(ELogLevel_INFO, KVA_LOC("BinFileMng"),
                    "Object Types of metafile strPath=" << path << " added to index map.");
        } else {
            KVA_LOG(ELogLevel_INFO, KVA_LOC("BinFileMng"),
                    "Object Types of metafile strPath=" << path << " added to ObjManager.");
        }
        // Set only after every step succeeded; hasMetadataFile, getMetadataPath and
        // loadTypeDefinition depend on it.
        m_pMetadataFile = std::make_unique<BinFile>();
        m_pMetadataFile->m_Path = path;
        return Result::OK;
    } catch (const Exception& e) {
        // Both handlers close the file if it is open and rethrow the same exception after logging
        // it.
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), e.getText() << ". Error code:" << e.getCode());
        if (file.is_open()) file.close();
        throw;
    } catch (...) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "unknown Exception");
        if (file.is_open()) file.close();
        throw;
    }
}

std::int32_t TypeDefFiles::loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) {
    // Only an on-demand read creates the index, so after a full read this returns NO_TYPE_INDEX
    // without touching the file.
    if (!m_pTypeDefIdx) return Result::NO_TYPE_INDEX;
    ObjManager* store = m_Files.m_pObjMng;
    if (!m_pMetadataFile || store == nullptr) return Result::INVALID_ARGUMENT;
    const std::string path = m_pMetadataFile->m_Path;
    if (!KessTools::File::exists(path)) return Result::METADATA_MISSING;

    // The lock is taken before the metadata file's shared stream is used; every call opens that
    // stream and closes it again.
    KessTools::CriticalSection::Lock lock(store->getLock());
    PositionedFileStream& stream = m_pMetadataFile->m_Stream;
    // clear before open drops flags that a previous call may have left on the stream.
    stream.clear();
    stream.open(path, std::ios::in | std::ios::binary);
    std::int32_t result = Result::OK;
    if (!stream.is_open()) {
        result = Result::METADATA_MISSING;
        KVA_LOG(ELogLevel_FATAL, KVA_LOC("BinFileMng"),
                "Could not open metadata file, strPath=" << path << ", typeId=" << typeID);
    } else if ((result = checkSnapshotHeader(stream, path)) != Result::OK) {
        KVA_LOG(ELogLevel_FATAL, KVA_LOC("BinFileMng"),
                "Metadata file version unsupported, strPath=" << path << ", typeId=" << typeID);
    } else {
        const std::uint64_t offset = m_pTypeDefIdx->getFileOffset(typeID);
        // 0 is getFileOffset's answer for an unknown type. That case is only logged, result keeps
        // the OK from the header check, and handle is not set here.
        if (offset == 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                    "Object Type not found in file object type index map, strPath=" << path << ", typeId=" << typeID);
        } else {
            stream.clear();
            result = readObjectAt(*store, handle, stream, offset);
        }
    }
    // Closing and clearing leave the stream in a fresh state for the next call's open.
    if (stream.is_open()) stream.close();
    stream.clear();
    return result;
}

void TypeDefFiles::reset() {
    m_pMetadataFile.reset();
    m_pTypeDefIdx.reset();
}

const std::string& TypeDefFiles::getMetadataPath() const {
    // The function-local static gives the returned reference something to refer to when no file
    // has been read.
    static const std::string none;
    return m_pMetadataFile ? m_pMetadataFile->m_Path : none;
}

}  // namespace KessVaro
