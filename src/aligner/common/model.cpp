// What every engine shares around its fill: the table model, the refusals
// of a record and the status messages.
#include "aligner/common/model.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <sstream>
#include <string>

#include "aligner/common/alignerror.h"
#include "aligner/common/cell.h"
#include "seq/rna.h"
#include "tag/dpmatrix.h"

std::int64_t model_memory(const SkeletalTree& tree, int L)
{
    std::int64_t bytes = 0;
    for (const SkeletalTreeNode& node : tree.m_nodes)
        bytes += model_tables(node.m_type) *
                 tag::TriangularLayout::ModelBytes(L + 1, node.m_type == NODE_START);
    return bytes;
}

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b)
{
    return -floor_div(-a, b);
}

// A gap score as the options give it: whole for a scheme on the option unit.
std::string in_option_units(int value, int scale)
{
    if (scale == 1) return std::to_string(value);
    std::ostringstream text;
    text << static_cast<double>(value) / scale;
    return text.str();
}

// Whether every cell's real score stays within dpcell::MIN_SCORE..
// dpcell::MAX_SCORE for this tree, length and the extremes of its terms;
// folded gets the folded bases.
bool score_range_holds(const SkeletalTree& tree, int L, const score::Scoring& scoring,
                       const score::Terms::Range& terms, std::int64_t& folded)
{
    // Every step of a derivation adds one term and consumes at least one
    // base of its own (folded or unfolded), so a cell's score lies within
    // (folded + unfolded bases) times the most extreme term per base.
    std::int64_t branches = 0;
    folded = 0;
    for (const SkeletalTreeNode& node : tree.m_nodes) {
        if (node.m_type == NODE_STEM) folded += 2;
        if (node.m_type == NODE_SINGLE) folded += 1;
        if (node.m_type == NODE_BRANCH) ++branches;
    }
    const std::int64_t bases = folded + L;

    std::int64_t lo = 0, hi = 0;
    auto step = [&](std::int64_t termLo, std::int64_t termHi, std::int64_t consumed) {
        lo = std::min(lo, floor_div(bases * std::min<std::int64_t>(0, termLo), consumed));
        hi = std::max(hi, ceil_div(bases * std::max<std::int64_t>(0, termHi), consumed));
    };
    const std::int64_t broken = scoring.m_pairBreak;
    for (int s = 0; s < 3; ++s) {
        const std::int64_t toMatch = scoring.m_trans[s][0];
        const std::int64_t toInsert = scoring.m_trans[s][1];
        const std::int64_t toDelete = scoring.m_trans[s][2];
        step(terms.m_pairLo + toMatch, terms.m_pairHi + toMatch, 4);
        step(terms.m_singleLo + broken + toMatch, terms.m_singleHi + broken + toMatch, 3);
        step(terms.m_singleLo + toMatch, terms.m_singleHi + toMatch, 2);
        step(terms.m_insertLo + toInsert, terms.m_insertHi + toInsert, 1);
        step(terms.m_deleteLo + toDelete, terms.m_deleteHi + toDelete, 1);
        step(2 * terms.m_deleteLo + toDelete, 2 * terms.m_deleteHi + toDelete, 2);
    }
    // Steps that consume nothing: the root once, every branch once.
    const std::int64_t rootTerm = score::START;
    const std::int64_t join = 2 * std::int64_t{scoring.m_trans[0][0]};
    lo += std::min<std::int64_t>(0, rootTerm) + branches * std::min<std::int64_t>(0, join);
    hi += std::max<std::int64_t>(0, rootTerm) + branches * std::max<std::int64_t>(0, join);

    return lo >= dpcell::MIN_SCORE && hi <= dpcell::MAX_SCORE;
}

}  // namespace

void check_score_range(const SkeletalTree& tree, int L, const score::Scoring& scoring,
                       const score::Profile* profile)
{
    const score::Terms::Range terms = score::Terms(tree, scoring, profile).Extremes(scoring.m_letters);
    std::int64_t folded = 0;
    if (score_range_holds(tree, L, scoring, terms, folded)) return;
    // What to do: the longest unfolded sequence these scores hold (the
    // bound grows with the length), or smaller gap scores where none does.
    int fits = -1;
    for (int lo = 0, hi = L - 1; lo <= hi;) {
        const int mid = lo + (hi - lo) / 2;
        std::int64_t unused = 0;
        if (score_range_holds(tree, mid, scoring, terms, unused)) {
            fits = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    const std::string hint = fits > 0 ? "; at these gap scores at most " + std::to_string(fits) +
                                            " unfolded bases fit: trim the sequence to the homologue's region, "
                                            "or give smaller gap scores (-d, -e)"
                                      : "; give smaller gap scores (-d, -e)";
    throw AlignError("alignment scores could leave the range " + std::to_string(dpcell::MIN_SCORE) + ".." +
                     std::to_string(dpcell::MAX_SCORE) + " (" + std::to_string(folded) + " folded and " +
                     std::to_string(L) + " unfolded bases at gap-open " +
                     in_option_units(scoring.m_gapOpen, scoring.m_scale) + ", gap-extend " +
                     in_option_units(scoring.m_gapExtend, scoring.m_scale) + ")" + hint);
}

std::vector<int> encode_record(const SkeletalTree& tree, const std::string& seq,
                               const score::Scoring& scoring, const score::Profile* profile)
{
    std::vector<int> codes;
    if (!rna::Str2Vec(seq, codes, scoring.m_letters > 4)) throw AlignError("irregular RNA sequence: \"" + seq + "\"");
    check_score_range(tree, static_cast<int>(codes.size()), scoring, profile);
    return codes;
}

void say(bool verbose, const char* text)
{
    if (!verbose) return;
    std::cerr << text;
    std::cerr.flush();
}
