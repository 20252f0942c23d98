#pragma once
// Who hears of a change of an object: the receivers whose filters selected it before the change and
// those that select it after. Selected by both: they keep it and get the change. Before only: they
// lose it. After only: they gain it, and so need the whole object. The MainUnit's publications, change
// requests and transactions and a service's own writes tell their receivers apart by this one rule;
// what each class is sent is the caller's business.
//
// Two forms: one list of candidates looked at twice (FanOut, no search: the MainUnit's entries), and
// two lists found by separate looks (splitFanOut: identifiers, copies of an object).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KessVaro {

enum class EFanOut : std::uint8_t { None, Keep, Lose, Gain };

constexpr EFanOut fanOutOf(bool before, bool after) {
    return before ? (after ? EFanOut::Keep : EFanOut::Lose) : (after ? EFanOut::Gain : EFanOut::None);
}

// One list of candidates, each asked whether it selects the object before the change and again
// after: keep, lose and gain in the candidates' order. The candidate list is not copied; it stays as
// it is from before() until after() has run. Storage is kept between changes.
template <class Receiver>
class FanOut {
public:
    using List = std::vector<Receiver>;

    // selects(receiver) -> bool, asked once per candidate in order.
    template <class Selects>
    void before(const List& candidates, Selects&& selects) {
        clear();
        m_pCandidates = &candidates;
        m_Before.resize(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) m_Before[i] = selects(candidates[i]) ? 1 : 0;
    }

    template <class Selects>
    void after(Selects&& selects) {
        m_Keep.clear();
        m_Lose.clear();
        m_Gain.clear();
        if (!m_pCandidates) return;
        const List& candidates = *m_pCandidates;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // Asked for every candidate, so that a caller may note something about each one.
            const bool selected = selects(candidates[i]);
            add(fanOutOf(m_Before[i] != 0, selected), candidates[i]);
        }
    }

    // The receivers of each class; the caller may add to them (a receiver it decides alone).
    List& keep() { return m_Keep; }
    List& lose() { return m_Lose; }
    List& gain() { return m_Gain; }

    void clear() {
        m_pCandidates = nullptr;
        m_Before.clear();
        m_Keep.clear();
        m_Lose.clear();
        m_Gain.clear();
    }

private:
    void add(EFanOut kind, const Receiver& r) {
        switch (kind) {
        case EFanOut::Keep: m_Keep.push_back(r); break;
        case EFanOut::Lose: m_Lose.push_back(r); break;
        case EFanOut::Gain: m_Gain.push_back(r); break;
        case EFanOut::None: break;
        }
    }

    const List* m_pCandidates = nullptr;
    std::vector<std::uint8_t> m_Before;
    List m_Keep, m_Lose, m_Gain;
};

// The rule for receivers found by two separate looks: keep and lose in before's order, gain in
// after's order; same(a, b) tells whether two entries are one receiver. The outputs are emptied
// first; they point at (or copy) the inputs' entries.
template <class Receiver, class Same>
void splitFanOut(const std::vector<Receiver>& before, const std::vector<Receiver>& after,
                 std::vector<Receiver>& keep, std::vector<Receiver>& lose, std::vector<Receiver>& gain, Same same) {
    keep.clear();
    lose.clear();
    gain.clear();
    const auto in = [&](const std::vector<Receiver>& list, const Receiver& r) {
        return std::any_of(list.begin(), list.end(), [&](const Receiver& o) { return same(r, o); });
    };
    for (const Receiver& r : before) (fanOutOf(true, in(after, r)) == EFanOut::Keep ? keep : lose).push_back(r);
    for (const Receiver& r : after)
        if (fanOutOf(in(before, r), true) == EFanOut::Gain) gain.push_back(r);
}

}  // namespace KessVaro
