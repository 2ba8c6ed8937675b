// A family as a Stockholm seed alignment gives it: its members' rows, the
// consensus columns and structure, the members' weights, and the weighted
// counts of bases, pairs, gaps and inserts that the family's scores are
// made from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "seq/wuss.h"

struct Family {
    // The consensus as a folded sequence: the family's name (#=GF ID, else
    // the file's name), one base per consensus column (the weighted
    // majority, a c g u) and the consensus structure (SS_cons on the
    // consensus columns, pseudoknot classes chosen as for one sequence).
    StructuredSequence m_folded;
    // The consensus as the output shows it: upper case where most of the
    // weighted members agree, lower case elsewhere.
    std::string m_shown;
    // The seed as read: member names and rows (every column), and the
    // Stockholm lines the output carries over.
    std::vector<std::string> m_names;
    std::vector<std::string> m_rows;
    std::string m_ssCons;  // every column, as read
    std::string m_rf;      // every column, empty without "#=GC RF"
    // Per member, the weight; near-copies share about one.
    std::vector<double> m_weights;
    // Per consensus position c = 0..C-1, its column of the seed.
    std::vector<std::size_t> m_columns;

    // Weighted counts per consensus position (sums of member weights).
    std::vector<std::array<double, 4>> m_bases;   // [c][base]
    // [c][4 * first + second] at the opening position of a consensus pair,
    // over members with a base at both ends; zero elsewhere.
    std::vector<std::array<double, 16>> m_pairs;
    std::vector<double> m_gaps;     // [c] weight of members with no base at c
    // [c] for c = 0..C: weight of members with at least one base between
    // consensus positions c-1 and c (0: before the first, C: after the last).
    std::vector<double> m_inserts;

    // Per member and column, the letter code (rna::LetterCode, T as U), -1
    // for a gap: what the counts are made from.
    std::vector<std::vector<std::int8_t>> m_codes;

    std::size_t Members() const { return m_names.size(); }
    std::size_t Consensus() const { return m_columns.size(); }
    double TotalWeight() const;
    // Makes the counts again from m_codes and m_weights (after the weights
    // change), on the same consensus columns and structure.
    void Count();
};

// The length of the words closeness compares.
constexpr std::size_t CLOSENESS_K = 8;

// How close each member is to a sequence (letters of either case): the
// share of the sequence's distinct 8-mers that the member's bases hold too,
// 0..1; every member 0 for a sequence without eight bases in a row.
std::vector<double> closeness(const Family& family, const std::string& sequence);

// Reads the first alignment of the stream as a family. The name is the
// family's when the file gives none (#=GF ID). Throws FormatError naming
// the line (and column where one is at fault) for a seed without SS_cons,
// rows of different lengths, names given twice, no consensus column, and a
// consensus structure that does not parse; ChoiceError for a --pk class
// the consensus lacks.
Family read_family(std::istream& in, const std::string& name, const wuss::Choice& choice);
