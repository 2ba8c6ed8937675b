// The on-demand fill of the skeletal parse, with an explicit stack so that
// no derivation depth reaches the call stack.
#include "skeletal/sparse.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "tag/dpmatrix.h"
#include "base/budget.h"

namespace skeletal {

namespace {

constexpr std::uint32_t UNKNOWN = 0xFFFFFFFFu;
constexpr std::uint64_t NO_KEY = ~std::uint64_t{0};
constexpr std::size_t FIRST_SLOTS = std::size_t{1} << 12;

std::uint64_t vector_bytes(const auto& v)
{
    return static_cast<std::uint64_t>(v.capacity()) * sizeof(v[0]);
}

int floor_log2(int x)
{
    return 31 - std::countl_zero(static_cast<std::uint32_t>(x));
}

// Fibonacci hashing: the high bits of the product mix all four indices.
std::uint64_t slot_of(std::uint64_t key, int shift)
{
    return (key * 0x9E3779B97F4A7C15ull) >> shift;
}

int shift_for(std::size_t slots)
{
    return 64 - std::countr_zero(slots);
}

}  // namespace

RangeMax::RangeMax(std::vector<int> values)
{
    const int n = static_cast<int>(values.size());
    m_levels.push_back(std::move(values));
    for (int width = 2; width <= n; width *= 2) {
        const std::vector<int>& below = m_levels.back();
        std::vector<int> level(static_cast<std::size_t>(n - width + 1));
        for (int p = 0; p + width <= n; ++p) level[p] = std::max(below[p], below[p + width / 2]);
        m_levels.push_back(std::move(level));
    }
}

int RangeMax::Max(int from, int to) const
{
    const int level = floor_log2(to - from + 1);
    const std::vector<int>& row = m_levels[level];
    return std::max(row[from], row[to + 1 - (1 << level)]);
}

std::uint64_t RangeMax::Bytes() const
{
    std::uint64_t bytes = 0;
    for (const auto& level : m_levels) bytes += vector_bytes(level);
    return bytes;
}

ClosedSpans::ClosedSpans(const std::vector<int>& partner) : m_built(false)
{
    const int size = static_cast<int>(partner.size());
    // From each start, grow the span while no base in it pairs before the
    // start; it is closed whenever no partner lies past its end. The work
    // is bounded as well as the count, so a huge structure costs little.
    std::vector<int> ends;
    std::vector<std::int64_t> fromStart(static_cast<std::size_t>(size) + 1, 0);
    std::int64_t work = 0;
    for (int x = 0; x < size; ++x) {
        fromStart[x] = static_cast<std::int64_t>(ends.size());
        int high = INT_MIN;
        for (int y = x + 1; y < size; ++y) {
            const int q = partner[y];
            if (q >= 0 && q <= x) break;
            high = std::max(high, q);
            if (high <= y) ends.push_back(y);
            if (++work > LIMIT || static_cast<std::int64_t>(ends.size()) > LIMIT) return;
        }
    }
    fromStart[size] = static_cast<std::int64_t>(ends.size());
    ensure_allocatable(ends.size() * (2 * sizeof(int)) + (size + 1) * (2 * sizeof(std::int64_t)));

    // The same spans by end, each list in increasing start.
    const auto count = static_cast<std::int64_t>(ends.size());
    std::vector<std::int64_t> toStart(static_cast<std::size_t>(size) + 1, 0);
    for (int y : ends) ++toStart[y + 1];
    for (int y = 0; y < size; ++y) toStart[y + 1] += toStart[y];
    std::vector<int> starts(ends.size());
    std::vector<std::int64_t> fill(toStart.begin(), toStart.end() - 1);
    for (int x = 0; x < size; ++x)
        for (std::int64_t at = fromStart[x]; at < fromStart[x + 1]; ++at)
            starts[static_cast<std::size_t>(fill[ends[at]]++)] = x;
    for (auto& at : toStart) at += count;

    m_values = std::move(ends);
    m_values.insert(m_values.end(), starts.begin(), starts.end());
    m_fromStart = std::move(fromStart);
    m_toStart = std::move(toStart);
    m_built = true;
}

std::uint64_t ClosedSpans::Bytes() const
{
    return vector_bytes(m_values) + vector_bytes(m_fromStart) + vector_bytes(m_toStart);
}

namespace {

// Per position: what a paired position of the given kind contributes, and
// INT_MIN for every other position (and the sentinel 0).
std::vector<int> partner_values(const std::string& structure, const std::vector<int>& partner,
                                bool negate, const char* kinds)
{
    std::vector<int> values(partner.size(), INT_MIN);
    for (std::size_t p = 1; p < partner.size(); ++p)
        if (partner[p] >= 0 && std::strchr(kinds, structure[p]) != nullptr)
            values[p] = negate ? -partner[p] : partner[p];
    return values;
}

std::uint64_t range_bytes(std::size_t positions)
{
    std::uint64_t bytes = 0;
    for (std::size_t width = 1; width <= positions; width *= 2)
        bytes += (positions - width + 1) * sizeof(int);
    return bytes;
}

}  // namespace

// The index values 0..last, once the tables whose size the length alone
// decides are known to fit: checked before anything is built.
int SparseFill::CheckedSize(int last, std::size_t positions)
{
    ensure_allocatable(static_cast<std::uint64_t>(tag::TriangularLayout::Cells2(last + 1)) * 4u +
                       3u * range_bytes(positions) + FIRST_SLOTS * sizeof(Slot));
    return last + 1;
}

SparseFill::SparseFill(const TreeRules& rules, const std::string& structure,
                       const std::vector<int>& partner, int last)
    : m_rules(rules), m_size(CheckedSize(last, partner.size())),
      m_mask(0), m_shift(64), m_count(0), m_floor(structure, partner), m_spans(partner),
      m_peakBytes(0)
{
    const std::int64_t cellsB = tag::TriangularLayout::Cells2(m_size);
    m_B.assign(static_cast<std::size_t>(cellsB), UNKNOWN);
    m_runStart.assign(partner.size(), 0);
    for (std::size_t p = 1; p < partner.size(); ++p)
        m_runStart[p] = structure[p] != '.'       ? static_cast<int>(p)
                        : structure[p - 1] == '.' ? m_runStart[p - 1]
                                                  : static_cast<int>(p) - 1;
    m_highPartner = RangeMax(partner_values(structure, partner, false, "()[]"));
    m_lowPartner = RangeMax(partner_values(structure, partner, true, "()[]"));
    m_roundPartner = RangeMax(partner_values(structure, partner, false, "("));
    m_slots.assign(FIRST_SLOTS, Slot{NO_KEY, {}});
    m_mask = FIRST_SLOTS - 1;
    m_shift = shift_for(FIRST_SLOTS);
    NoteBytes();
}

std::uint64_t SparseFill::Bytes() const
{
    return vector_bytes(m_slots) + vector_bytes(m_B) + vector_bytes(m_stack) +
           m_highPartner.Bytes() + m_lowPartner.Bytes() + m_roundPartner.Bytes() +
           m_floor.Bytes() + m_spans.Bytes();
}

void SparseFill::NoteBytes()
{
    const std::uint64_t bytes = Bytes();
    if (bytes > m_peakBytes) m_peakBytes = bytes;
}

std::uint64_t SparseFill::Key(const Pos_M& c)
{
    return static_cast<std::uint64_t>(c.m_i) << 48 | static_cast<std::uint64_t>(c.m_j) << 32 |
           static_cast<std::uint64_t>(c.m_k) << 16 | static_cast<std::uint64_t>(c.m_l);
}


Pos_M SparseFill::Canonical(const Pos_M& cell) const
{
    // Only cells with a gap move, and they keep one while their second
    // segment holds bases: such a cell without a gap can come down to
    // (x, x, x, l), whose reads differ from (x, x, k, l).
    Pos_M c = cell;
    if (c.m_j == c.m_k) return c;
    if (c.m_i == c.m_j) {
        c.m_i = c.m_j = 0;  // an empty first segment reads nothing of its place
    } else if (m_runStart[c.m_j] <= c.m_i) {
        const int by = c.m_i - m_runStart[c.m_j];
        c.m_i -= by;
        c.m_j -= by;
    }
    if (c.m_k == c.m_l) {
        c.m_k = c.m_l = c.m_j;  // nor an empty second one, gap or not
    } else if (m_runStart[c.m_l] <= c.m_k) {
        const int by = c.m_k - std::max(m_runStart[c.m_l], c.m_j + 1);
        c.m_k -= by;
        c.m_l -= by;
    }
    return c;
}

// The content of the canonical cell as it stands in the cell asked for.
Cell_M SparseFill::Moved(const Pos_M& cell, Cell_M content) const
{
    const Pos_M c = Canonical(cell);
    if (is_empty(content) || content.m_op == SkeletalTree::OP_LEAF) return content;
    if (c.m_i == cell.m_i && c.m_k == cell.m_k) return content;
    if (content.m_op < tag::BRANCH_E0) {
        // The same group decides; its tree carries the bases found here.
        TreeStep step{};
        m_rules.FirstTree(cell.m_i, cell.m_j, cell.m_k, cell.m_l, step);
        content.m_op = static_cast<std::uint8_t>(step.m_tree);
    } else if (content.m_op == tag::BRANCH_E0 || content.m_op == tag::BRANCH_E1) {
        content.m_split = static_cast<std::int16_t>(content.m_split + cell.m_i - c.m_i);
    } else {
        content.m_split = static_cast<std::int16_t>(content.m_split + cell.m_k - c.m_k);
    }
    return content;
}

bool SparseFill::Find(const Pos_M& cell, Cell_M& content) const
{
    if (is_leaf(cell.m_i, cell.m_j, cell.m_k, cell.m_l)) {
        content = LEAF;
        return true;
    }
    if (Crossed(cell)) {
        content = {};
        return true;
    }
    const std::uint64_t key = Key(Canonical(cell));
    for (std::uint64_t s = slot_of(key, m_shift);; s = (s + 1) & m_mask) {
        const Slot& slot = m_slots[s];
        if (slot.m_key == key) {
            content = slot.m_cell;
            return true;
        }
        if (slot.m_key == NO_KEY) return false;
    }
}

void SparseFill::Store(const Pos_M& cell, const Cell_M& content)
{
    if (static_cast<std::uint64_t>(m_count + 1) * 2 > m_slots.size()) Grow();
    const std::uint64_t key = Key(cell);
    std::uint64_t s = slot_of(key, m_shift);
    while (m_slots[s].m_key != NO_KEY) s = (s + 1) & m_mask;
    m_slots[s] = {key, content};
    ++m_count;
}

void SparseFill::Grow()
{
    const std::size_t size = m_slots.size() * 2;
    // The old table lives on while the new one is filled.
    ensure_allocatable(static_cast<std::uint64_t>(size) * sizeof(Slot));
    std::vector<Slot> slots(size, Slot{NO_KEY, {}});
    const std::uint64_t mask = size - 1;
    const int shift = shift_for(size);
    for (const Slot& slot : m_slots) {
        if (slot.m_key == NO_KEY) continue;
        std::uint64_t s = slot_of(slot.m_key, shift);
        while (slots[s].m_key != NO_KEY) s = (s + 1) & mask;
        slots[s] = slot;
    }
    NoteBytes();
    const std::uint64_t during = Bytes() + vector_bytes(slots);
    if (during > m_peakBytes) m_peakBytes = during;
    m_slots.swap(slots);
    m_mask = mask;
    m_shift = shift;
}

// Bases x+1..y pair only among themselves.
bool SparseFill::Closed(int x, int y) const
{
    return m_highPartner.Max(x + 1, y) <= y && m_lowPartner.Max(x + 1, y) < -x;
}

int SparseFill::Floor(const Pos_M& cell) const
{
    return std::min(SATURATED, m_floor.Segment(cell.m_i, cell.m_j) +
                                   m_floor.Segment(cell.m_k, cell.m_l));
}

// A "(" of segment 1 paired beyond it: with segment 2, or outside the cell.
bool SparseFill::Crossed(const Pos_M& cell) const
{
    return cell.m_i < cell.m_j && m_roundPartner.Max(cell.m_i + 1, cell.m_j) > cell.m_j;
}

std::int64_t SparseFill::IndexB(const Pos_B& span) const
{
    return tag::TriangularLayout::Index2(m_size, span.m_i, span.m_j);
}

bool SparseFill::KnownB(const Pos_B& span, Cell_B& content)
{
    std::uint32_t& stored = m_B[static_cast<std::size_t>(IndexB(span))];
    if (stored == UNKNOWN) {
        if (Closed(span.m_i, span.m_j)) return false;
        stored = 0;
    }
    content = std::bit_cast<Cell_B>(stored);
    return true;
}

void SparseFill::Push(const Pos_M& cell, bool boundary)
{
    Frame frame{};
    frame.m_cell = boundary ? cell : Canonical(cell);
    frame.m_boundary = boundary;
    m_stack.push_back(frame);
}

Cell_M SparseFill::M(const Pos_M& cell)
{
    Cell_M content{};
    if (!Find(cell, content)) {
        Push(cell, false);
        Run();
        Find(cell, content);
    }
    return Moved(cell, content);
}

Cell_B SparseFill::B(const Pos_B& span)
{
    Cell_B content{};
    if (KnownB(span, content)) return content;
    Push({span.m_i, span.m_j, span.m_j, span.m_j}, true);
    Run();
    KnownB(span, content);
    return content;
}

void SparseFill::Run()
{
    while (!m_stack.empty()) {
        const std::size_t top = m_stack.size() - 1;
        const bool done = m_stack[top].m_boundary ? StepBoundary(top) : StepCell(top);
        if (done) m_stack.pop_back();
    }
    NoteBytes();
}

// B[x][y]: the tree step of (x, gap, gap, y) for the largest gap that has
// one; the full fill writes it from every such cell in increasing gap order.
bool SparseFill::StepBoundary(std::size_t top)
{
    Frame& f = m_stack[top];
    const int x = f.m_cell.m_i;
    const int y = f.m_cell.m_l;
    for (int gap = f.m_cell.m_j; gap >= x; --gap) {
        TreeStep step{};
        if (!m_rules.FirstTree(x, gap, gap, y, step)) continue;
        Cell_M child{};
        if (!Find(step.m_child, child)) {
            f.m_cell.m_j = f.m_cell.m_k = gap;
            Push(step.m_child, false);
            return false;
        }
        if (is_empty(child)) continue;
        m_B[static_cast<std::size_t>(IndexB({x, y}))] =
            std::bit_cast<std::uint32_t>(Cell_B{child.m_branches, static_cast<std::int16_t>(gap)});
        return true;
    }
    m_B[static_cast<std::size_t>(IndexB({x, y}))] = 0;
    return true;
}

// The splits of the frame's current operation, in increasing order: those
// whose closed part is a closed span, or all of them without the lists.
void SparseFill::Splits(Frame& f) const
{
    const int op = BRANCH_OPS[f.m_op];
    const Pos_M& c = f.m_cell;
    if (!m_spans.Built()) {
        const Pos_B range = closing_splits(op, c);
        f.m_at = range.m_i;
        f.m_end = range.m_j + 1;
        return;
    }
    // The first index of [at, end) whose value is past bound (values ascend).
    const auto past = [&](std::int64_t at, std::int64_t end, int bound) {
        std::int64_t count = end - at;
        while (count > 0) {
            const std::int64_t half = count / 2;
            if (m_spans.Value(at + half) <= bound) {
                at += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return at;
    };
    // Spans from x ending at most at y; spans ending at y starting at x or later.
    const auto from = [&](int x, int y) {
        f.m_at = m_spans.FromBegin(x);
        f.m_end = past(f.m_at, m_spans.FromEnd(x), y);
    };
    const auto to = [&](int x, int y) {
        f.m_end = m_spans.ToEnd(y);
        f.m_at = past(m_spans.ToBegin(y), f.m_end, x - 1);
    };
    switch (op) {
    case tag::BRANCH_E0:
        from(c.m_i, c.m_j);
        break;
    case tag::BRANCH_E1:
        to(c.m_i, c.m_j);
        break;
    case tag::BRANCH_E3:
        to(c.m_k, c.m_l);
        break;
    default:  // BRANCH_E2
        from(c.m_k, c.m_l);
        break;
    }
}

int SparseFill::Split(std::int64_t at) const
{
    return m_spans.Built() ? m_spans.Value(at) : static_cast<int>(at);
}

bool SparseFill::StepCell(std::size_t top)
{
    Frame& f = m_stack[top];
    const int i = f.m_cell.m_i;
    const int j = f.m_cell.m_j;
    const int k = f.m_cell.m_k;
    const int l = f.m_cell.m_l;

    if (!f.m_branching) {
        // Tree step: the first applicable group decides, derivable child or not.
        TreeStep step{};
        f.m_content = {};
        if (m_rules.FirstTree(i, j, k, l, step)) {
            Cell_M child{};
            if (!Find(step.m_child, child)) {
                Push(step.m_child, false);
                return false;
            }
            if (!is_empty(child))
                f.m_content = {child.m_branches, static_cast<std::uint8_t>(step.m_tree), -1};
        }
        f.m_branching = true;
        f.m_best = is_empty(f.m_content) ? INT_MAX : f.m_content.m_branches;
        f.m_bestOp = -1;
        f.m_bestSplit = 0;
        f.m_op = 0;
        Splits(f);
    }

    // Branch steps: a candidate costs at least 1, so only a cell that is
    // empty or holds 2 or more can change; among equal values the first in
    // operation and split order stays.
    while (f.m_best > 1 && f.m_op < 4) {
        if (f.m_at >= f.m_end) {
            if (++f.m_op < 4) Splits(f);
            continue;
        }
        const int op = BRANCH_OPS[f.m_op];
        const int m = Split(f.m_at);
        const tag::Split parts = tag::split_at(op, f.m_cell, m);
        if (i == j && j == k && parts.m_closed.m_i == i && parts.m_closed.m_j == l) {
            ++f.m_at;  // B[i][l] read by (i, i, i, l): see the class comment
            continue;
        }
        Cell_B closed{};
        if (!KnownB(parts.m_closed, closed)) {
            Push({parts.m_closed.m_i, parts.m_closed.m_j, parts.m_closed.m_j, parts.m_closed.m_j},
                 true);
            return false;
        }
        if (is_empty(closed) || closed.m_branches + 1 >= f.m_best) {
            ++f.m_at;
            continue;
        }
        // A continuing cell that cannot make the candidate win is not even
        // looked up: its count is at least its floor.
        if (closed.m_branches + 1 + Floor(parts.m_continuing) >= f.m_best) {
            ++f.m_at;
            continue;
        }
        Cell_M rest{};
        if (!Find(parts.m_continuing, rest)) {
            Push(parts.m_continuing, false);
            return false;
        }
        ++f.m_at;
        if (is_empty(rest)) continue;
        const int value = closed.m_branches + rest.m_branches + 1;
        if (value < f.m_best) {
            f.m_best = saturate(value);
            f.m_bestOp = op;
            f.m_bestSplit = m;
        }
    }
    Cell_M content = f.m_content;
    if (f.m_bestOp >= 0)
        content = {static_cast<std::int8_t>(f.m_best), static_cast<std::uint8_t>(f.m_bestOp),
                   static_cast<std::int16_t>(f.m_bestSplit)};
    const Pos_M cell = f.m_cell;  // Store may not touch the stack, but keep it plain
    Store(cell, content);
    return true;
}

}  // namespace skeletal
