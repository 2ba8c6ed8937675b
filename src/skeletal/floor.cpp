// The branch floor: the pair forest of the structure, and per parent the
// least branch count of every run of its children.
#include "skeletal/floor.h"

#include <algorithm>

#include "base/budget.h"

namespace skeletal {

namespace {

constexpr int CAP = 127;  // stored branch counts stop here

int capped(int count)
{
    return std::min(count, CAP);
}

}  // namespace

BranchFloor::BranchFloor(const std::string& structure, const std::vector<int>& partner)
{
    const int size = static_cast<int>(partner.size());  // positions 0..n
    m_nextOpen.assign(static_cast<std::size_t>(size) + 1, size);
    m_lastClose.assign(static_cast<std::size_t>(size), 0);
    m_parent.assign(static_cast<std::size_t>(size), -1);
    m_sibling.assign(static_cast<std::size_t>(size), -1);
    for (int p = size - 1; p >= 1; --p)
        m_nextOpen[p] = structure[p] == '(' ? p : m_nextOpen[p + 1];
    for (int p = 1; p < size; ++p)
        m_lastClose[p] = structure[p] == ')' ? p : m_lastClose[p - 1];

    // The forest in one pass: each "(" gets a list of children and joins
    // the list of the pair open around it, or of the top level (list 0). A
    // list is made after its parent's, so later lists hold deeper pairs.
    std::vector<std::vector<int>> children(1);  // "(" positions per list
    std::vector<int> owner(1, 0);               // the "(" of each list; 0 for the top
    std::vector<int> listOf(static_cast<std::size_t>(size), 0);
    std::vector<int> opened;
    for (int p = 1; p < size; ++p) {
        if (structure[p] == '(') {
            const int parentList = opened.empty() ? 0 : listOf[opened.back()];
            listOf[p] = static_cast<int>(children.size());
            children.emplace_back();
            owner.push_back(p);
            m_parent[p] = parentList;
            m_sibling[p] = static_cast<int>(children[parentList].size());
            children[parentList].push_back(p);
            opened.push_back(p);
        } else if (structure[p] == ')' && !opened.empty()) {
            m_parent[p] = m_parent[opened.back()];
            m_sibling[p] = m_sibling[opened.back()];
            opened.pop_back();
        }
    }

    std::int64_t cells = 0;
    m_runs.resize(children.size());
    for (std::size_t s = 0; s < children.size(); ++s) {
        const auto q = static_cast<std::int64_t>(children[s].size());
        m_runs[s].m_count = static_cast<int>(q);
        m_runs[s].m_offset = q <= MAX_CHILDREN ? cells : -1;
        if (q <= MAX_CHILDREN) cells += q * (q + 1);  // W, then WB
    }
    ensure_allocatable(static_cast<std::uint64_t>(cells));
    m_floor.assign(static_cast<std::size_t>(cells), 0);

    // Deeper lists first, so that every child's inside is known.
    std::vector<int> inside(static_cast<std::size_t>(size), 0);  // per "(": W of its inside
    for (std::size_t s = children.size(); s-- > 0;) {
        std::vector<int> kids(children[s].size());
        for (std::size_t c = 0; c < kids.size(); ++c) kids[c] = inside[children[s][c]];
        Fill(m_runs[s], kids);
        const int q = m_runs[s].m_count;
        if (s > 0 && q > 0 && m_runs[s].m_offset >= 0)
            inside[owner[s]] = m_floor[static_cast<std::size_t>(RunIndex(m_runs[s], 0, q - 1))];
    }
}

std::int64_t BranchFloor::RunIndex(const Runs& runs, int a, int b) const
{
    // Row a holds b = a..count-1.
    const std::int64_t q = runs.m_count;
    return runs.m_offset + a * q - static_cast<std::int64_t>(a) * (a - 1) / 2 + (b - a);
}

void BranchFloor::Fill(Runs& runs, const std::vector<int>& inside)
{
    if (runs.m_offset < 0) return;
    const int q = runs.m_count;
    const std::int64_t half = static_cast<std::int64_t>(q) * (q + 1) / 2;  // WB after W
    std::uint8_t* const W = m_floor.data();
    const auto w = [&](int a, int b) -> int { return a > b ? 0 : W[RunIndex(runs, a, b)]; };
    const auto wb = [&](int a, int b) -> int { return W[RunIndex(runs, a, b) + half]; };
    for (int length = 1; length <= q; ++length)
        for (int a = 0; a + length <= q; ++a) {
            const int b = a + length - 1;
            int best = length == 1 ? inside[a] : CAP;
            int split = CAP;
            for (int t = a; t < b; ++t) {
                best = std::min(best, 1 + wb(a, t) + w(t + 1, b));  // prefix off
                best = std::min(best, 1 + wb(t + 1, b) + w(a, t));  // suffix off
                split = std::min(split, w(a, t) + w(t + 1, b));
            }
            best = std::min(best, 1 + split);  // the whole run off, split at a gap
            const std::int64_t at = RunIndex(runs, a, b);
            W[at] = static_cast<std::uint8_t>(capped(best));
            W[at + half] = static_cast<std::uint8_t>(capped(std::min(best, split)));
        }
}

int BranchFloor::Segment(int x, int y) const
{
    const int open = m_nextOpen[x + 1];
    if (open > y) return 0;
    const int close = m_lastClose[y];
    const int list = m_parent[open];
    const Runs& runs = m_runs[static_cast<std::size_t>(list)];
    const int a = m_sibling[open];
    const int b = m_sibling[close];
    // A segment that is no run of whole siblings gets no bound.
    if (runs.m_offset < 0 || m_parent[close] != list || b < a) return 0;
    return m_floor[static_cast<std::size_t>(RunIndex(runs, a, b))];
}

std::uint64_t BranchFloor::Bytes() const
{
    return (m_nextOpen.capacity() + m_lastClose.capacity() + m_parent.capacity() +
            m_sibling.capacity()) * sizeof(int) +
           m_runs.capacity() * sizeof(Runs) + m_floor.capacity();
}

}  // namespace skeletal
