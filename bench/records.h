// What the benchmark programs that align through the library share: a few
// of the program's options, and the records of a folded file and a FASTA
// file read as varnolt reads them, without the driver.
//
//   program [--threads n] [--free-ends] [--pp] [--mea] [--band w|auto]
//           [--max-memory bytes] [--scoring s] [--iupac] [--dna] [--desc]
//           [--recommended] folded-file unfolded-fasta
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "aligner/common/eval.h"
#include "aligner/request.h"
#include "driver/feed.h"
#include "seq/foldedfile.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"

struct BenchOptions {
    AlignOptions m_align;
    std::string m_scheme = score::scheme_names().front();
    bool m_iupac = false;
    bool m_dna = false;
    bool m_desc = false;

    // Reads the options from argv[1] on; returns the index of the first
    // operand, or -1 after a message for an unknown option.
    int Read(int argc, char* argv[])
    {
        int first = 1;
        for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
            const std::string option = argv[first];
            const char* value = first + 1 < argc ? argv[first + 1] : "";
            if (option == "--threads") m_align.m_threads = std::atoi(value), ++first;
            else if (option == "--free-ends") m_align.m_freeEnds = true;
            else if (option == "--pp") m_align.m_posteriors = true;
            else if (option == "--mea") m_align.m_decoding = AlignOptions::Decoding::MEA;
            else if (option == "--band")
                m_align.m_band = std::strcmp(value, "auto") == 0 ? AlignOptions::BAND_AUTO : std::atoi(value), ++first;
            else if (option == "--max-memory") m_align.m_maxMemory = std::strtoull(value, nullptr, 10), ++first;
            else if (option == "--scoring") m_scheme = value, ++first;
            else if (option == "--iupac") m_iupac = true;
            else if (option == "--dna") m_dna = true;
            else if (option == "--desc") m_desc = true;
            else if (option == "--recommended") {
                m_scheme = "ribosum85-60";
                m_iupac = m_dna = m_desc = true;
                m_align.m_band = AlignOptions::BAND_AUTO;
            } else {
                std::fprintf(stderr, "unknown option %s\n", option.c_str());
                return -1;
            }
        }
        return first;
    }
};

// Reads the command line above and calls each(tree, name, sequence, options)
// for every record that is not empty; returns the program's status: 3 for
// a wrong command line, else the largest status each returned.
template <class Each>
int for_each_record(int argc, char* argv[], Each&& each)
{
    BenchOptions bench;
    const int first = bench.Read(argc, argv);
    if (first < 0) return 3;
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: %s [options] folded-file unfolded-fasta\n", argv[0]);
        return 3;
    }
    const score::Scoring scoring = score::make_scoring(bench.m_scheme, std::nullopt, std::nullopt, bench.m_iupac);
    AlignOptions options = bench.m_align;
    options.m_scoring = &scoring;
    const StructuredSequence folded = read_folded_file_as(argv[first], FoldedFormat::AUTO, {}, 1 << 20);
    const SkeletalTree tree(folded.m_bases.c_str(), folded.m_structure.c_str());
    std::ifstream in(argv[first + 1]);
    RecordReader reader(in, bench.m_desc);
    int status = 0;
    while (std::optional<UnfoldedRecord> record = reader.Next()) {
        std::string sequence = record->m_text;
        if (sequence.empty()) continue;
        if (bench.m_dna) rna::TToU(sequence);
        const int one = each(tree, record->m_name, sequence, options);
        if (one > status) status = one;
    }
    return status;
}
