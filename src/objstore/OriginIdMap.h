#pragma once
// Origin identifiers (MainUnits, services, well-known changers) as 16-bit indices 1, 2, 3, ... in order of
// first use; 0 stands for Binary16::EMPTY. The table lives in "OriginZip.props" in the store's folder.
//
// Managers copied from one another share one table, so a copy (a transaction's working copy, a history
// reader) hands out the same indices as its source and never writes an older table over the file. Maps
// pointed at the same file share its table as well. The table has its own lock.
//
// A thread that holds the store lock the map was given answers repeated identifiers and indices from a
// few answers of its own, without the table's lock: a synchronisation asks for the same creator and owner
// for every object it sends or applies.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessTools {
class CriticalSection;
}

namespace KessVaro {

class OriginIdMap {
    struct Table;

public:
    static constexpr const char* FILE_NAME = "OriginZip.props";

    // While a batch is open (on any map of the table), new origins are collected and the file is
    // written once, when the last open batch ends.
    class Batch {
    public:
        explicit Batch(OriginIdMap& map);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        std::shared_ptr<Table> m_pTable;
    };

    OriginIdMap();
    OriginIdMap(const OriginIdMap& other);
    OriginIdMap& operator=(const OriginIdMap&) = delete;
    ~OriginIdMap();

    void setLock(KessTools::CriticalSection* lock) { m_pLock = lock; }
    // Index of the identifier, added (and the file rewritten, or left to the open batch) when new; 0
    // for EMPTY, and 0 with an ERROR for a new identifier once the table is full (65535 origins).
    std::uint16_t getOriginIndex(const KessTypes::Binary16& id);
    // EMPTY for 0 and for unknown indices.
    KessTypes::Binary16 getOriginId(std::uint16_t index) const;
    // Points the map at dir/OriginZip.props and reads it ("OriginZip.props" alone for an empty dir).
    void setDirectory(const std::string& dir);
    void read();
    void write();

    std::uint16_t getCount() const;
    std::string getPath() const;

private:
    // Answers the table gave, kept for the holder of m_pLock: only it reads or writes them, so the store
    // lock orders every access. The table never gives an identifier another index while its generation
    // stays (it only grows; a reload from the file counts a new generation), and m_pTable changes only in
    // setDirectory, which forgets the answers and must not run beside other calls on the map anyway.
    struct Answer {
        KessTypes::Binary16 id;
        std::uint16_t index = 0;  // 0: no answer
        // Asked by identifier: a file may list an identifier twice, and then only the table says which
        // of its indices it answers.
        bool byId = false;
    };
    static constexpr std::size_t ANSWERS = 4;
    // The table's answer, under the table's lock.
    std::uint16_t lookUp(const KessTypes::Binary16& id);
    // The answer kept for the identifier (0: none), or for the index (NULL: none).
    std::uint16_t recalled(const KessTypes::Binary16& id) const;
    const KessTypes::Binary16* recalled(std::uint16_t index) const;
    void remember(const KessTypes::Binary16& id, std::uint16_t index, bool byId) const;
    void forgetAnswers() const;
    bool answersHere() const;

    std::shared_ptr<Table> m_pTable;
    KessTools::CriticalSection* m_pLock = nullptr;
    mutable std::array<Answer, ANSWERS> m_Answers{};
    mutable std::size_t m_nNextAnswer = 0;
    mutable unsigned m_nAnswersGeneration = 0;
};

}  // namespace KessVaro
