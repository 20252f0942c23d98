#pragma once
// The type definitions of a file manager: "metadata.osd", read into the store at once or indexed
// (".metadata.osd.idx") for loading one definition when the store first needs it.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "files/BinFile.h"
#include "files/TypeDefIndex.h"

namespace KessVaro {

class BinFileMng;
class ObjHandle;

class TypeDefFiles {
public:
    explicit TypeDefFiles(BinFileMng& files) : m_Files(files) {}

    // Reads the file into the store, or indexes it (onDemand); fills the manager's header from the
    // file's. 0, or METADATA_MISSING when the file does not exist; every other failure is thrown as
    // KessTypes::Exception.
    std::int32_t read(const std::string& path, bool onDemand);
    // Reads the definition object of one type through the index.
    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle);
    // Forgets the file and the index.
    void reset();

    // Whether type definitions were read, the path they were read from, and the index of on-demand
    // loading (null without).
    bool hasMetadataFile() const { return m_pMetadataFile != nullptr; }
    const std::string& getMetadataPath() const;
    const ObjTypeDefIdxFile* getTypeDefIndex() const { return m_pTypeDefIdx.get(); }

private:
    std::int32_t scanDefinitions(std::istream& stream, const std::string& path, bool onDemand, bool& rebuild);

    BinFileMng& m_Files;
    std::unique_ptr<ObjTypeDefIdxFile> m_pTypeDefIdx;
    std::unique_ptr<BinFile> m_pMetadataFile;
};

}  // namespace KessVaro
