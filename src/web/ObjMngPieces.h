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

// A list's rows as the pieces of its walk read them (under the store lock) and write them (without):
// the first 2000 objects that make a row, then the ellipsis row; every object counts in `all`.
struct ListRows {
    struct Row {
        std::size_t index;
        RowFacts facts;
    };
    std::vector<Row> piece;
    std::size_t all = 0;
    bool ended = false;        // no further row is read
    bool ellipsisDue = false;  // the last row is read: the ellipsis follows it, once

    // After the row of that index (counted in the list's own way): the last row the list shows ends
    // the rows and calls for the ellipsis.
    void endIfLast(std::size_t index);
    // The piece's rows by writeRow, then the ellipsis when it is due.
    template <typename WriteRow>
    void write(std::ostream& os, WriteRow writeRow) {
        for (const Row& row : piece) writeRow(row);
        piece.clear();
        if (ellipsisDue) {
            os << kEllipsisRow;
            ellipsisDue = false;
        }
    }
};

// An object list (a filter's objects, a merged selection's) of five columns: the heading when it is
// made, a row for each object that is not read-only with the first row dark, and the statistics at
// the end (the caller closes the table). add runs under the store lock, write and finish without it.
class ObjectList {
public:
    ObjectList(std::ostream& os, ObjManager* store);
    bool add(ObjHandle* handle);
    void write();
    void finish(std::uint64_t durationMs);

private:
    std::ostream& m_Os;
    ObjManager* m_pStore;
    ListRows m_Rows;
    std::size_t m_nWritten = 0;
    std::uint32_t m_nValid = 0;
};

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
