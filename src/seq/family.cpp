// A family read from its Stockholm seed alignment.
//
// Weights are position-based: at every column of the seed where members
// differ, each of the r symbols seen there (a letter, or the gap) shares
// one unit evenly among the n members that have it, so a member gets
// 1 / (r * n) from the column; a member's weight is its sum over those
// columns, scaled so that the largest is 1 (all 1 where no column
// differs). A column where all agree would add the same to every member
// and only blur the difference. So a set of k near-copies shares about
// what one of them alone would get, without the pairwise comparisons that
// clustering at an identity needs (which a seed of a thousand members
// could not afford).
#include "seq/family.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>

#include "seq/rna.h"
#include "base/util.h"
#include "seq/stockholm.h"

namespace {

constexpr int GAP = -1;
constexpr int SYMBOLS = rna::LETTERS + 1;  // the letters, then the gap

bool is_gap(char c) { return c == '-' || c == '.' || c == '_' || c == '~'; }

std::string column_text(std::size_t column) { return "column " + std::to_string(column + 1); }

// The letter code of every cell, GAP for a gap; T reads as U. Throws
// FormatError at the line of the first cell that is neither.
std::vector<std::vector<std::int8_t>> codes_of(const stockholm::Alignment& alignment)
{
    std::vector<std::vector<std::int8_t>> codes(alignment.m_rows.size());
    for (std::size_t r = 0; r < codes.size(); ++r) {
        const LocatedText& row = alignment.m_rows[r];
        codes[r].resize(row.m_text.size());
        for (std::size_t c = 0; c < row.m_text.size(); ++c) {
            char ch = row.m_text[c];
            if (is_gap(ch)) {
                codes[r][c] = GAP;
                continue;
            }
            if (ch == 'T' || ch == 't') ch = 'u';
            const int code = rna::LetterCode(ch);
            if (code < 0)
                throw FormatError(row.LineOf(c), shown_char(row.m_text[c]) + " in " + column_text(c) +
                                                     " of " + alignment.m_names[r] +
                                                     " is neither a base nor a gap");
            codes[r][c] = static_cast<std::int8_t>(code);
        }
    }
    return codes;
}

// Position-based weights over the columns where members differ, the
// largest 1.
std::vector<double> weights_of(const std::vector<std::vector<std::int8_t>>& codes, std::size_t width)
{
    const std::size_t members = codes.size();
    std::vector<double> weights(members, 0.0);
    std::array<std::size_t, SYMBOLS> seen{};
    for (std::size_t c = 0; c < width; ++c) {
        seen.fill(0);
        for (std::size_t r = 0; r < members; ++r) ++seen[static_cast<std::size_t>(codes[r][c] + 1)];
        const auto kinds = static_cast<double>(
            std::count_if(seen.begin(), seen.end(), [](std::size_t n) { return n > 0; }));
        if (kinds < 2) continue;
        for (std::size_t r = 0; r < members; ++r)
            weights[r] += 1.0 / (kinds * static_cast<double>(seen[static_cast<std::size_t>(codes[r][c] + 1)]));
    }
    const double largest = *std::max_element(weights.begin(), weights.end());
    for (double& w : weights) w = largest > 0 ? w / largest : 1.0;
    return weights;
}

// The consensus columns: a lone member's bases (the family is that
// sequence), else the non-gap columns of RF, else the columns where less
// than half of the weight is a gap.
std::vector<std::size_t> consensus_columns(const stockholm::Alignment& alignment,
                                           const std::vector<std::vector<std::int8_t>>& codes,
                                           const std::vector<double>& weights, std::size_t width)
{
    std::vector<std::size_t> columns;
    const std::string& rf = alignment.m_reference.m_text;
    double total = 0;
    for (double w : weights) total += w;
    for (std::size_t c = 0; c < width; ++c) {
        bool kept;
        if (codes.size() == 1) {
            kept = codes[0][c] != GAP;
        } else if (!rf.empty()) {
            kept = !is_gap(rf[c]);
        } else {
            double gaps = 0;
            for (std::size_t r = 0; r < codes.size(); ++r) gaps += codes[r][c] == GAP ? weights[r] : 0;
            kept = 2 * gaps < total;
        }
        if (kept) columns.push_back(c);
    }
    return columns;
}

// Adds weight to the counts of the letter's bases, shared evenly among
// those an ambiguity code stands for.
void add_bases(std::array<double, 4>& counts, int code, double weight)
{
    const unsigned bases = rna::BasesOf(code);
    const double share = weight / std::popcount(bases);
    for (int b = 0; b < 4; ++b)
        if ((bases >> b) & 1u) counts[static_cast<std::size_t>(b)] += share;
}

void add_pair(std::array<double, 16>& counts, int first, int second, double weight)
{
    const unsigned x = rna::BasesOf(first), y = rna::BasesOf(second);
    const double share = weight / (std::popcount(x) * std::popcount(y));
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            if (((x >> a) & 1u) && ((y >> b) & 1u)) counts[static_cast<std::size_t>(4 * a + b)] += share;
}

// The partner of each position of a structure in the program's notation,
// or npos.
std::vector<std::size_t> partners_of(const std::string& structure)
{
    std::vector<std::size_t> partner(structure.size(), std::string::npos);
    std::vector<std::size_t> round, square;
    for (std::size_t p = 0; p < structure.size(); ++p) {
        const char mark = structure[p];
        if (mark == '(') round.push_back(p);
        else if (mark == '[') square.push_back(p);
        else if (mark == ')' || mark == ']') {
            std::vector<std::size_t>& open = mark == ')' ? round : square;
            partner[p] = open.back();
            partner[open.back()] = p;
            open.pop_back();
        }
    }
    return partner;
}

}  // namespace

double Family::TotalWeight() const
{
    double total = 0;
    for (double w : m_weights) total += w;
    return total;
}

void Family::Count()
{
    const std::size_t consensus = m_columns.size();
    m_bases.assign(consensus, {});
    m_pairs.assign(consensus, {});
    m_gaps.assign(consensus, 0.0);
    m_inserts.assign(consensus + 1, 0.0);
    const std::vector<std::size_t> partner = partners_of(m_folded.m_structure);
    for (std::size_t r = 0; r < m_codes.size(); ++r) {
        const std::vector<std::int8_t>& row = m_codes[r];
        const double w = m_weights[r];
        std::size_t next = 0;  // the consensus position of the next consensus column
        bool inserted = false;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const bool atConsensus = next < consensus && m_columns[next] == c;
            if (!atConsensus) {
                inserted = inserted || row[c] != GAP;
                continue;
            }
            if (inserted) m_inserts[next] += w;
            inserted = false;
            if (row[c] == GAP) {
                m_gaps[next] += w;
            } else {
                add_bases(m_bases[next], row[c], w);
                const std::size_t q = partner[next];
                if (q != std::string::npos && q > next && row[m_columns[q]] != GAP)
                    add_pair(m_pairs[next], row[c], row[m_columns[q]], w);
            }
            ++next;
        }
        if (inserted) m_inserts[consensus] += w;
    }
}

std::vector<double> closeness(const Family& family, const std::string& sequence)
{
    // 8-mers: among a few hundred bases, most of the 256 4-mers occur in any
    // sequence, so sharing them tells little of how close two are; of the
    // 65,536 8-mers a sequence holds few, and shares them mostly with its
    // near relatives.
    constexpr std::size_t K = CLOSENESS_K;
    constexpr std::size_t KMERS = std::size_t{1} << (2 * K);
    // Calls visit(kmer) for every k-mer of the bases code(0..length - 1)
    // (an ambiguity code breaks a k-mer), repeats included.
    auto each_kmer = [](auto code, std::size_t length, auto visit) {
        std::size_t kmer = 0, run = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const int c = code(i);
            if (c < 0 || c > 3) {
                run = 0;
                continue;
            }
            kmer = ((kmer << 2) | static_cast<std::size_t>(c)) & (KMERS - 1);
            if (++run >= K) visit(kmer);
        }
    };
    // stamp[k]: 1 for a k-mer of the sequence, then m + 2 once member m has
    // counted it, so that each is counted once a member without clearing.
    std::vector<std::uint32_t> stamp(KMERS, 0);
    std::size_t distinct = 0;
    each_kmer(
        [&](std::size_t i) {
            const char ch = sequence[i] == 'T' || sequence[i] == 't' ? 'u' : sequence[i];
            return rna::LetterCode(ch);
        },
        sequence.size(),
        [&](std::size_t kmer) {
            if (stamp[kmer] == 0) {
                stamp[kmer] = 1;
                ++distinct;
            }
        });
    std::vector<double> share(family.Members(), 0.0);
    if (distinct == 0) return share;
    std::vector<std::int8_t> bases;
    for (std::size_t m = 0; m < share.size(); ++m) {
        // The member's bases without its gaps.
        bases.clear();
        for (std::int8_t c : family.m_codes[m])
            if (c != GAP) bases.push_back(c);
        const auto mine = static_cast<std::uint32_t>(m + 2);
        std::size_t shared = 0;
        each_kmer([&](std::size_t i) { return static_cast<int>(bases[i]); }, bases.size(),
                  [&](std::size_t kmer) {
                      if (stamp[kmer] == 0 || stamp[kmer] == mine) return;
                      stamp[kmer] = mine;
                      ++shared;
                  });
        share[m] = static_cast<double>(shared) / static_cast<double>(distinct);
    }
    return share;
}

Family read_family(std::istream& in, const std::string& name, const wuss::Choice& choice)
{
    const stockholm::Alignment alignment = stockholm::Read(in);
    if (alignment.m_consensus.m_text.empty())
        throw FormatError(alignment.m_endLine, "the seed has no \"#=GC SS_cons\" line",
                          "a family needs its consensus structure: add a \"#=GC SS_cons\" line "
                          "(WUSS) to the seed");
    const std::size_t width = alignment.m_rows.front().m_text.size();
    const LocatedText& reference = alignment.m_reference;
    if (!reference.m_text.empty() && reference.m_text.size() != width)
        throw FormatError(reference.LineOf(std::min(width, reference.m_text.size())),
                          "the \"#=GC RF\" line has " + std::to_string(reference.m_text.size()) +
                              " columns, the alignment " + std::to_string(width),
                          "give RF one mark a column, or leave it out");
    const std::vector<std::vector<std::int8_t>> codes = codes_of(alignment);

    Family family;
    family.m_names = alignment.m_names;
    for (const LocatedText& row : alignment.m_rows) family.m_rows.push_back(row.m_text);
    family.m_ssCons = alignment.m_consensus.m_text;
    family.m_rf = reference.m_text;
    family.m_weights = weights_of(codes, width);
    family.m_columns = consensus_columns(alignment, codes, family.m_weights, width);
    if (family.m_columns.empty())
        throw FormatError(reference.m_text.empty() ? alignment.m_endLine : reference.FirstLine(),
                          reference.m_text.empty()
                              ? "no consensus column: every column is a gap in at least half of "
                                "the weighted members"
                              : "no consensus column: the \"#=GC RF\" line marks every column a gap",
                          "mark the consensus columns on a \"#=GC RF\" line (any letter or \"x\" "
                          "for a consensus column, \".\" for an insert)");

    // The consensus structure: SS_cons projected onto the consensus columns,
    // as onto one sequence's bases.
    LocatedText consensusRow;
    std::string marks(width, '-');
    for (std::size_t c : family.m_columns) marks[c] = 'a';
    consensusRow.Append(marks, alignment.m_consensus.FirstLine());
    StructuredSequence& folded = family.m_folded;
    folded.m_name = alignment.m_id.empty() ? name : alignment.m_id;
    folded.m_layersChosen = true;
    std::string projected;
    wuss::Project(consensusRow, alignment.m_consensus, choice.m_pseudoknots, projected,
                  folded.m_structure, folded.m_classes);

    family.m_codes = codes;
    family.Count();

    // The consensus bases: a lone member's own, else the weighted majority;
    // shown in upper case where it holds more than half of all the weight.
    const double total = family.TotalWeight();
    for (std::size_t p = 0; p < family.m_columns.size(); ++p) {
        const std::array<double, 4>& counts = family.m_bases[p];
        const auto most = static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
        const char base = rna::I2C[most];
        if (codes.size() == 1) {
            char own = alignment.m_rows[0].m_text[family.m_columns[p]];
            if (own == 'T' || own == 't') own = own == 'T' ? 'U' : 'u';
            folded.m_bases += own;
            family.m_shown += static_cast<char>(std::tolower(static_cast<unsigned char>(own)));
        } else {
            folded.m_bases += base;
            family.m_shown += 2 * counts[most] > total ? static_cast<char>(base - 'a' + 'A') : base;
        }
    }
    return family;
}
