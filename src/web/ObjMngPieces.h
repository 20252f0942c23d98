#pragma once
// Pieces the object-manager pages share: rows, the facts of one listed object, the temporary
// statement with its result list, and the printers of attribute values.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/ObjProps.h"

namespace KessVaro {

class ObjHandle;
class ObjManager;

namespace ObjMng {

extern const char* const kEllipsisRow;

void spacerRow(std::ostream& os, int columns);
void infoRow(std::ostream& os, const char* label, const std::string& value, int columns);
// Whole seconds, ".", three digits of milliseconds, "s".
std::string durationText(std::uint64_t ms);
// The end of a row's or link's opening tag by the object's state.
const char* stateClose(bool valid, const KessTypes::Binary16& id);

// What a list row shows of one object, read under the store lock.
struct RowFacts {
    ObjProps props;
    bool valid = true;
    bool readOnly = false;
    bool hasSize = false;
    std::uint32_t size = 0;
};
bool readRow(ObjManager* store, ObjHandle* handle, RowFacts& facts);

// A temporary statement object and the handles it selected, both released at the end.
struct Selection {
    ObjManager* store = nullptr;
    ObjHandle* statement = nullptr;
    std::vector<ObjHandle*> handles;
    Selection() = default;
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    ~Selection();
};

// The password digest of a user object is never shown.
bool isHiddenValue(std::uint32_t typeID, std::uint8_t attribIndex);

// Element i of the values by its data type: a Tick as a time text when single, else as a number;
// a non-empty ID as a link to its object; a code of no data type as a ResString.
void writeValue(std::ostream& os, const KessTypes::KVAArray& values, std::uint16_t i, bool single);
// The first count elements as a table with a fixed number of cells a row for each data type.
void writeValueTable(std::ostream& os, const KessTypes::KVAArray& values, std::uint16_t count);

}  // namespace ObjMng
}  // namespace KessVaro
