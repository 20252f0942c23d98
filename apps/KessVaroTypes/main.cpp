// Build step of the type definitions: reads the type source and writes, into one folder,
//   "metadata.osd"        one type-definition object (meta-type ObjTypeDef) per type,
//   ".metadata.osd.idx"   the index of "metadata.osd" (type ID -> offset of its definition record),
//   "zim.osd"             one class object per class of the class tree.
// The objects are made by the store itself (TypeSource fills the definition objects) and written
// by the snapshot writer and the index writer, so the files are exactly what a MainUnit reads. Each file is written
// under a temporary name and renamed over the old one only when all of them were written.
//
//   KessVaroTypes <source.types> <output folder>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "files/SnapshotObjects.h"
#include "files/SnapshotRecords.h"
#include "files/TypeDefIndex.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/TypeSource.h"

namespace {

using namespace KessVaro;
namespace fs = std::filesystem;

const char* const METADATA_FILE = "metadata.osd";
const char* const CLASS_FILE = "zim.osd";
const char* const TEMP_SUFFIX = ".tmp";

class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void check(std::int32_t result, const std::string& what) {
    if (result < 0) throw BuildError(what + " failed, error code " + std::to_string(result));
}

// A snapshot being written under its temporary name.
class SnapshotOut {
public:
    SnapshotOut(const fs::path& path, std::uint64_t metadataVersion) : m_Path(path), m_Temp(path) {
        m_Temp += TEMP_SUFFIX;
        { std::ofstream create(m_Temp, std::ios::binary | std::ios::trunc); }
        m_Stream.open(m_Temp, std::ios::in | std::ios::out | std::ios::binary);
        if (!m_Stream) throw BuildError("cannot create " + m_Temp.string());
        // CreationTime stays 0: the file depends on the source alone.
        SnapHeader header;
        header.setMetadataVersion(metadataVersion);
        header.write(m_Stream);
        if (!m_Stream) throw BuildError("cannot write the header of " + m_Temp.string());
    }
    ~SnapshotOut() {
        if (m_Stream.is_open()) m_Stream.close();
        std::error_code ec;
        if (!m_Done) fs::remove(m_Temp, ec);
    }
    SnapshotOut(const SnapshotOut&) = delete;
    SnapshotOut& operator=(const SnapshotOut&) = delete;

    // Appends the object with all its pages; returns the offset of its record.
    std::uint64_t append(ObjManager& manager, ObjHandle* handle, const std::string& what) {
        std::uint64_t offset = 0;
        check(appendObject(manager, handle, m_Stream, offset), "writing " + what);
        m_Stream.flush();
        if (!m_Stream) throw BuildError("writing " + what + " to " + m_Temp.string() + " failed");
        return offset;
    }
    void close() {
        m_Stream.close();
        if (m_Stream.fail()) throw BuildError("cannot close " + m_Temp.string());
    }
    void commit() {
        fs::rename(m_Temp, m_Path);
        m_Done = true;
    }

private:
    fs::path m_Path;
    fs::path m_Temp;
    std::fstream m_Stream;
    bool m_Done = false;
};

// Releases a new, unregistered object when it leaves scope.
struct NewObject {
    ObjHandle* handle = nullptr;
    ~NewObject() {
        if (handle) freeObjHandle(handle);
    }
};

void build(const std::string& sourcePath, const fs::path& folder) {
    TypeSource source;
    std::string error;
    if (!loadTypeSource(sourcePath, source, error)) throw BuildError(error);

    ObjTypeDefinition registry;
    ObjManager manager;
    manager.setObjTypeDefinition(&registry);
    // The types themselves, so that a definition the registry could not build stops the build and
    // the class objects can be made.
    check(defineSourceTypes(manager, source), "defining the types");
    KessTools::CriticalSection::Lock lock(manager.getLock());

    fs::create_directories(folder);
    SnapshotOut metadata(folder / METADATA_FILE, source.m_nMetadataVersion);
    std::map<std::uint32_t, std::uint64_t> offsets;
    for (const TypeSourceType& type : source.m_Types) {
        const std::string what = "the definition of type " + std::to_string(type.m_nTypeID);
        NewObject obj;
        check(manager.newObj(obj.handle, 0, typeDefinitionObjID(type.m_nTypeID), 0, std::uint16_t{0}),
              "creating " + what);
        check(writeTypeDefinition(type, obj.handle), "filling " + what);
        offsets[type.m_nTypeID] = metadata.append(manager, obj.handle, what);
    }
    metadata.close();

    SnapshotOut classes(folder / CLASS_FILE, source.m_nMetadataVersion);
    for (const TypeSourceClass& node : source.m_Classes) {
        const std::string what = "the class object of class " + std::to_string(node.m_nClassID);
        NewObject obj;
        check(manager.newObj(obj.handle, CLASS_OBJECT_TYPE_ID, classObjectObjID(node.m_nClassID), 0, std::uint16_t{0}),
              "creating " + what);
        check(writeClassObject(manager, node, obj.handle), "filling " + what);
        classes.append(manager, obj.handle, what);
    }
    classes.close();

    // Written by the build, the index is there before the first on-demand start, which then needs
    // no scan of "metadata.osd".
    ObjTypeDefIdxFile index;
    for (const auto& [typeID, offset] : offsets) index.setFileOffset(typeID, offset);
    const fs::path indexPath = folder / TYPEDEF_INDEX_FILE_NAME;
    fs::path indexTemp = indexPath;
    indexTemp += TEMP_SUFFIX;
    if (index.write(indexTemp.string(), source.m_nMetadataVersion) != 0) {
        std::error_code ec;
        fs::remove(indexTemp, ec);
        throw BuildError("cannot write " + indexTemp.string());
    }

    metadata.commit();
    fs::rename(indexTemp, indexPath);
    classes.commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: KessVaroTypes <source.types> <output folder>" << std::endl;
        return 2;
    }
    try {
        build(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "KessVaroTypes: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
