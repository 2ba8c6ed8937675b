// Fuzzes the reading of the chunk form that --merge takes from other runs:
// every line reads as an entry, a cut one or a refusal, never a crash; a
// record read back is written again as the same line, and no part of that
// line reads as a whole one; what a record holds, however odd, goes into the
// Stockholm writer (or is refused by it) and the arc diagram without harm.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "driver/chunk.h"
#include "driver/stockholm.h"
#include "driver/svg.h"

namespace {

void expect(bool condition, const char* what, const std::string& detail = "")
{
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
    std::abort();
}

std::string written(const ChunkEntry& entry)
{
    std::ostringstream out;
    ChunkWriter(out).Record(entry.m_record, entry.m_report);
    std::string line = out.str();
    expect(!line.empty() && line.back() == '\n', "a record line without its end", line);
    line.pop_back();
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto back = unescape_field(escape_field(text));
    expect(back && *back == text, "a field after the round trip");

    ChunkPreamble preamble;
    preamble.m_foldedBases = "gcaagc";
    preamble.m_foldedStructure = "((..))";
    svg::ArcDiagram diagram(preamble.m_foldedBases, preamble.m_foldedStructure);
    StockholmWriter stockholm("folded", preamble.m_foldedBases, preamble.m_foldedStructure);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const ChunkEntry entry = read_chunk_entry(line);
        switch (entry.m_kind) {
        case ChunkEntry::OPTION:
        case ChunkEntry::HEAD:
        case ChunkEntry::FOLDED:
        case ChunkEntry::STDERR:
        case ChunkEntry::FIRST:
            add_to_preamble(preamble, entry);
            break;
        case ChunkEntry::RECORD: {
            const std::string again = written(entry);
            const ChunkEntry reread = read_chunk_entry(again);
            expect(reread.m_kind == ChunkEntry::RECORD, "a record written again", again);
            expect(written(reread) == again, "a record read back", again);
            for (std::size_t length = 1; length < again.size(); ++length)
                expect(read_chunk_entry(again.substr(0, length)).m_kind == ChunkEntry::CUT,
                       "a record line cut short read whole", again.substr(0, length));
            if (entry.m_report.m_kind != RecordReport::ALIGNED) break;
            const RecordReport& r = entry.m_report;
            diagram.AddAlignment({entry.m_record.m_number, entry.m_record.m_name,
                                  entry.m_record.m_length, 1.5, r.m_structureLine,
                                  r.m_unfoldedLine, r.m_foldedLine, r.m_ppLine});
            try {
                stockholm.AddAlignment(entry.m_record.m_name, r.m_unfoldedLine, r.m_foldedLine,
                                       r.m_structureLine, "score: 1");
            } catch (const std::invalid_argument&) {
                // The merge refuses such a chunk as invalid.
            }
            break;
        }
        default: break;
        }
    }
    const std::string document = diagram.Document();
    expect(document.find("</svg>") != std::string::npos, "a document without its end");
    std::ostringstream out;
    stockholm.Write(out, 7);
    return 0;
}
