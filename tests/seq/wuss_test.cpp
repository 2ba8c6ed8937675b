// WUSS notation projected onto one aligned sequence, and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seq/format_error.h"
#include "seq/wuss.h"

namespace {

// One piece holds the whole text, so an error in any column of it is reported at the given line.
LocatedText located(const std::string& text, std::int64_t line = 1)
{
    LocatedText t;
    t.Append(text, line);
    return t;
}

// The three texts share the columns left once gaps are removed. m_classes is the exception: it is
// empty when no letter pair was kept.
struct Projected {
    std::string m_bases;
    std::string m_structure;
    std::string m_classes;
};

Projected project(const std::string& row, const std::string& structure,
                  const wuss::Pseudoknots& keep = {})
{
    Projected p;
    // The three results are filled through the last arguments, all strings: swapping two of them
    // would still compile.
    wuss::Project(located(row), located(structure), keep, p.m_bases, p.m_structure, p.m_classes);
    return p;
}

struct Case {
    const char* m_what;
    const char* m_row;
    const char* m_ss;
    const char* m_bases;
    const char* m_structure;
};

// In "G-AC" with "<<>>", column 1 pairs with 4 and column 2 with 3. Column 2 is a gap, so its pair
// goes and the A of column 3 stays as an unpaired base: "(.)".
TEST(WussProject, MapsMarksAndDropsGaps)
{
    const Case cases[] = {
        {"nested pairs", "GGAACC", "<<..>>", "GGAACC", "((..))"},
        {"every nested kind, mixed", "GACGUAAUCGUC", "(<[{....}]>)", "GACGUAAUCGUC",
         "((((....))))"},
        {"letter pairs cross the nested ones", "GGAAACCUU", "<<AA.>>aa", "GGAAACCUU",
         "(([[.))]]"},
        {"other marks are unpaired", "ACGUACGA", ",_-:~.*=", "ACGUACGA", "........"},
        {"gaps of every kind removed", "G-A.C_~U", "<......>", "GACU", "(..)"},
        {"a pair with a gap at one end is dropped", "G-AC", "<<>>", "GAC", "(.)"},
        {"T and t read as U and u, case kept", "TtAaU", ".....", "UuAaU", "....."},
        {"a letter class on its own is a [] layer", "GAUC", "AB" "ba", "GAUC", "[[]]"},
        {"letter classes that nest share the layer", "GGAACC", "AB..ba", "GGAACC", "[[..]]"},
        {"letter classes side by side", "GCAGC", "Aa.Bb", "GCAGC", "[].[]"},
    };
    for (const Case& c : cases) {
        const Projected p = project(c.m_row, c.m_ss);
        EXPECT_EQ(p.m_bases, c.m_bases) << c.m_what;
        EXPECT_EQ(p.m_structure, c.m_structure) << c.m_what;
    }
}

TEST(WussProject, PkChoosesTheLetterClasses)
{
    // A and B cross each other; C crosses neither.
    const std::string row = "GGCCAAGGCCAACU";
    // A pairs columns 1-2 with 5-6, B pairs 3-4 with 7-8, and C pairs 11 with 12. Keeping both A
    // and B would be refused as a crossing, so each choice below leaves one of them out.
    const std::string ss = "AABBaabb..Cc..";
    // The letters of a choice may be in either case: "a" selects the class written A and a.
    wuss::Pseudoknots keepA{true, "a"};
    EXPECT_EQ(project(row, ss, keepA).m_structure, "[[..]]........");
    wuss::Pseudoknots keepBC{true, "BC"};
    EXPECT_EQ(project(row, ss, keepBC).m_structure, "..[[..]]..[]..");
    // A choice that is made but empty keeps no class, unlike the default Pseudoknots{}, which
    // keeps them all.
    wuss::Pseudoknots none{true, ""};
    EXPECT_EQ(project(row, ss, none).m_structure, "..............");
}

// Every kept letter pair keeps its class at both ends, so that output in
// WUSS writes it as it was read; a structure whose kept pairs are all
// nested ones has no classes.
TEST(WussProject, KeepsTheClassOfEachLetterPair)
{
    // Classes are given per column of the output, in upper case at both ends. In the gapped row,
    // column 5 is removed and takes the B pair with it, so its other end becomes '.' and the C
    // pair moves one column to the left.
    const char* const cases[][4] = {
        // row, structure, --pk (or "*" for all), classes
        {"GGAACCGGUU", "<<AB>>ba..", "*", "..AB..BA.."},
        {"GCAGCAGUU", "Aa.Bb.Cc.", "*", "AA.BB.CC."},
        {"GCAGCAGUU", "Aa.Bb.Cc.", "c", "......CC."},
        {"GCAG-AGUU", "Aa.Bb.Cc.", "*", "AA...CC."},  // a pair lost to a gap has no class
        {"GGAACC", "<<..>>", "*", ""},
        {"GCAGCA", "Aa.Bb.", "", ""},
    };
    for (const auto& c : cases) {
        // "*" is only this table's mark for an unset choice; it never reaches Project().
        const wuss::Pseudoknots keep = std::string(c[2]) == "*" ? wuss::Pseudoknots{}
                                                                : wuss::Pseudoknots{true, c[2]};
        EXPECT_EQ(project(c[0], c[1], keep).m_classes, c[3]) << c[0] << " / " << c[1];
    }
}

// A class the structure lacks is a choice meant for another file, or a
// typing error: refused with the classes the structure has. A class whose
// pairs the projection drops is still the structure's.
TEST(WussProject, PkRefusesAClassTheStructureLacks)
{
    // The row has 14 columns like each structure below, so no length mismatch can come before the
    // refusal under test.
    const std::string row = "GGCCAAGGCCAACU";
    const std::string cases[][3] = {
        {"AABBaabb..Cc..", "AZz", "--pk AZz: the structure has no pseudoknot class Z; its classes are A, B, C"},
        {"AABBaabb..Cc..", "yx", "--pk yx: the structure has no pseudoknot classes X, Y; its classes are A, B, C"},
        {"<<..>>........", "A", "--pk A: the structure has no pseudoknot class A; it has no pseudoknot letters at all"},
    };
    for (const auto& c : cases) {
        try {
            project(row, c[0], {true, c[1]});
            ADD_FAILURE() << c[1] << " accepted";
        } catch (const ChoiceError& e) {
            EXPECT_EQ(e.m_message, c[2]);
        }
    }
    // A pairs column 1 with 6 and 2 with 5, and each pair has one end in a gap. Nothing of A
    // survives, yet choosing it is accepted because the structure names it.
    EXPECT_EQ(project("G---A-CU", "AA..aa..", {true, "A"}).m_structure, "....");
}

std::string error_of(const LocatedText& row, const LocatedText& structure,
                     const wuss::Pseudoknots& keep = {})
{
    std::string bases, brackets, classes;
    return format_error_of([&] { wuss::Project(row, structure, keep, bases, brackets, classes); });
}

// Different lines for the two texts, so that the prefix of a message shows which one was blamed: 7
// for the sequence, 9 for the structure.
std::string error_of(const std::string& row, const std::string& structure,
                     const wuss::Pseudoknots& keep = {})
{
    return error_of(located(row, 7), located(structure, 9), keep);
}

TEST(WussProject, RefusesMalformedStructures)
{
    // Columns in messages count from 1. In "ABaCbDcd" the pairs are A 1-3, B 2-5, C 4-7 and D 6-8,
    // so only neighbouring classes cross, and the message names those three crossings alone.
    const char* const cases[][3] = {
        {"GGAC", "<..>>", "9: length mismatch: a structure of 5 positions for a sequence of 4"},
        {"GGACC", "<..>", "9: length mismatch: a structure of 4 positions for a sequence of 5"},
        {"GNAC", "....", "7: 'N' in column 2 is neither a base nor a gap"},
        {"G AC", "....", "7: 0x20 in column 2 is neither a base nor a gap"},
        {"GAC", ".>.", "9: unbalanced brackets: '>' in column 2 closes no pair"},
        {"GACU", "(<)>", "9: unbalanced brackets: ')' in column 3 closes '<' of column 2"},
        {"GACU", ".<<>", "9: unbalanced brackets: '<' in column 2 is never closed"},
        {"GACU", "A...", "9: unbalanced brackets: 'A' in column 1 is never closed"},
        {"GACU", "a..A", "9: unbalanced brackets: 'a' in column 1 closes no pair"},
        {"GGCCAAGG", "AABBaabb",
         "9: pseudoknot classes cross each other (A with B), which one layer of [] pairs cannot "
         "hold; choose the classes to keep with --pk"},
        {"GCAGCUGC", "ABaCbDcd",
         "9: pseudoknot classes cross each other (A with B, B with C, C with D), which one layer "
         "of [] pairs cannot hold; choose the classes to keep with --pk"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c[0], c[1]), c[2]) << c[0] << " / " << c[1];
    // Brackets are checked before gaps drop pairs, and classes after it: a
    // crossing that only gapped columns make is no fault.
    EXPECT_EQ(error_of("G-GC", "<).."),
              "9: unbalanced brackets: ')' in column 2 closes '<' of column 1");
    // Both B pairs open in the gapped columns 3 and 4, so only A is left to fill the layer.
    EXPECT_EQ(error_of("GG--AAGG", "AABBaabb"), "accepted");
    // Classes that are not chosen are left out before crossings are looked for.
    EXPECT_EQ(error_of("GGCCAAGG", "AABBaabb", {true, "B"}), "accepted");
}

// Row and structure are each split after column 4, with four different line numbers, so a line
// taken from the wrong text or the wrong piece shows up.
TEST(WussProject, ErrorsNameTheLineOfTheirColumn)
{
    LocatedText row;
    row.Append("GGAA", 3);
    row.Append("AACC", 8);
    LocatedText ss;
    ss.Append("<<..", 5);
    ss.Append("..>>", 10);
    std::string bases, brackets, classes;
    wuss::Project(row, ss, {}, bases, brackets, classes);
    EXPECT_EQ(brackets, "((....))");

    EXPECT_EQ(error_of(row, located("<<......>>>", 4)),
              "4: length mismatch: a structure of 11 positions for a sequence of 8");
    // The '>' of column 7 closes column 2, which leaves column 1 for the ')' of column 8. The line
    // is that of the offending closer, in the second piece.
    LocatedText bad;
    bad.Append("<<..", 5);
    bad.Append("..>)", 10);
    EXPECT_EQ(error_of(row, bad), "10: unbalanced brackets: ')' in column 8 closes '<' of column 1");
    // Here the fault is the unclosed opener of column 1, so the line is that of the first piece
    // although the scan ends in the second.
    LocatedText open;
    open.Append("<<..", 5);
    open.Append("...>", 10);
    EXPECT_EQ(error_of(row, open), "5: unbalanced brackets: '<' in column 1 is never closed");
    LocatedText knotted = row;
    knotted.m_text[5] = 'N';
    EXPECT_EQ(error_of(knotted, ss), "8: 'N' in column 6 is neither a base nor a gap");
}

TEST(Wuss, FromBracketsWritesWuss)
{
    EXPECT_EQ(wuss::FromBrackets("((.[[))..]]"), "<<.AA>>..aa");
    // Characters other than the brackets are written as unpaired.
    EXPECT_EQ(wuss::FromBrackets(":x-"), "...");
    EXPECT_EQ(wuss::FromBrackets(""), "");
}

TEST(Wuss, ToWussWritesEachPairAsRead)
{
    // Without classes the same as FromBrackets.
    EXPECT_EQ(wuss::ToWuss("((.[[))..]]", ""), "<<.AA>>..aa");
    // Letter pairs keep their letter; the others are "<>" on either layer
    // (the layers swapped: the letter pairs hold "()").
    EXPECT_EQ(wuss::ToWuss("((.[[))..]]", "...BB....BB"), "<<.BB>>..bb");
    EXPECT_EQ(wuss::ToWuss("[[.((]]..))", "...CC....CC"), "<<.CC>>..cc");
    // The class text marks both ends with a capital; the bracket decides the case written. Column
    // 4 opens and gives 'B', column 6 closes and gives 'b', and the pair without a class between
    // them becomes "<>".
    EXPECT_EQ(wuss::ToWuss("[]([)]", "AA.B.B"), "Aa<B>b");
}

// LineOf() takes an index from 0, unlike the columns in messages. Index 4 is the last of "abcde"
// and 5 the first of "fg"; an index past the end gives the last piece's line, and an empty text
// gives 0.
TEST(LocatedText, LineOfEachColumn)
{
    LocatedText t;
    EXPECT_EQ(t.LineOf(0), 0);
    t.Append("abc", 4);
    t.Append("de", 4);  // the same line: one piece
    t.Append("fg", 9);
    EXPECT_EQ(t.m_text, "abcdefg");
    EXPECT_EQ(t.m_pieces.size(), 2u);
    EXPECT_EQ(t.LineOf(0), 4);
    EXPECT_EQ(t.LineOf(4), 4);
    EXPECT_EQ(t.LineOf(5), 9);
    EXPECT_EQ(t.LineOf(100), 9);
    EXPECT_EQ(t.FirstLine(), 4);
}

}  // namespace
