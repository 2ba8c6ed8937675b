// What the module shows of a run, by the driver's own writers.
#include "output.h"

#include <iostream>

#include "base/util.h"
#include "driver/main.h"
#include "driver/svg.h"
#include "driver/writer.h"

namespace pyvarnolt {

namespace {

// The static is built on first use, which C++ makes thread-safe, so one mutex serves the whole
// process.
std::mutex& capture_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// The header of the run's output, the skeletal tree's line included.
std::string header_of(const Job& job)
{
    std::ostringstream head;
    write_header(job.m_settings, job.m_scoring, head);
    head << job.m_folded->m_treeLine;
    return head.str();
}

}  // namespace

// Members initialise in declaration order: the lock is taken first, then the string streams exist,
// and only then do cout and cerr point at them. The mutex is not recursive, so a thread that holds
// one Capture must not make a second.
Capture::Capture()
    : m_lock(capture_mutex()), m_coutBuffer(std::cout.rdbuf(m_out.rdbuf())),
      m_cerrBuffer(std::cerr.rdbuf(m_err.rdbuf()))
{
}

// The old buffers go back while the string streams still exist; the lock, declared first, is
// released last, after the streams are gone.
Capture::~Capture()
{
    std::cout.rdbuf(m_coutBuffer);
    std::cerr.rdbuf(m_cerrBuffer);
    std::cout.clear();
    std::cerr.clear();
}

namespace {

// What a run's writer in format writes of these records on standard
// output and standard error, the header first when asked.
Capture::Written written_by(const Job& job, Settings::Format format, const std::vector<const Shown*>& records,
                            bool header)
{
    // A copy, so the job that other results share keeps its own format, SVG path and chunk
    // setting.
    Settings settings = job.m_settings;
    settings.m_format = format;
    settings.m_svgPath.reset();
    settings.m_chunk = false;
    const StructuredSequence& folded = job.m_folded->m_sequence;
    RunOpening opening;
    opening.m_foldedName = folded.m_name;
    opening.m_foldedBases = folded.m_bases;
    opening.m_foldedStructure = folded.m_structure;
    opening.m_foldedClasses = folded.m_classes;
    opening.m_scale = job.m_scoring.m_scale;
    // Made before the writer, so what the writer prints from its construction on is kept, and
    // destroyed after it.
    Capture capture;
    const std::unique_ptr<Writer> writer = make_writer(settings);
    if (header) writer->Head(header_of(job));
    writer->Open(opening);
    for (const Shown* record : records) writer->Record(record->m_label, record->m_report);
    writer->Finish(STATUS_OK, 0);
    // Both texts are copied out before the writer and the capture are destroyed, so output must be
    // complete once Finish returns.
    return {capture.Out(), capture.Err()};
}

}  // namespace

std::string text_of(const Job& job, const std::vector<const Shown*>& records, bool header)
{
    return written_by(job, Settings::Format::TEXT, records, header).m_out;
}

std::string stockholm_of(const Job& job, const std::vector<const Shown*>& records)
{
    return written_by(job, Settings::Format::STOCKHOLM, records, true).m_out;
}

// Draws straight from the reports, without a writer or a Capture, so it does not take the
// process-wide lock.
std::string svg_of(const Job& job, const std::vector<const Shown*>& records)
{
    const StructuredSequence& folded = job.m_folded->m_sequence;
    svg::ArcDiagram diagram(folded.m_bases, folded.m_structure);
    for (const Shown* record : records)
        add_to_diagram(diagram, record->m_label, record->m_report, job.m_scoring.m_scale);
    return diagram.Document();
}

std::string failure_message(const Job& job, const Shown& record)
{
    const std::string written = written_by(job, Settings::Format::TEXT, {&record}, false).m_err;
    std::string message = record.m_report.m_kind == RecordReport::FAILED
                              ? record.m_report.m_message
                              : std::string();
    // The report's own message comes first: "a" with "b" on standard error gives "a; b", and
    // either alone stands without a separator.
    const std::string more = message_of_run(written, job.m_settings.m_program);
    if (!more.empty()) message += (message.empty() ? "" : "; ") + more;
    return message;
}

// With program "p", the lines "p: x", "p: " and "y" give "x; y".
std::string message_of_run(const std::string& written, const std::string& program)
{
    const std::string prefix = program + ": ";
    std::string message;
    for (std::string line : lines_of(written)) {
        // The usage text follows every fault of an option.
        if (line.rfind("VARNOLT -- ", 0) == 0) break;
        if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
        // Tested after the prefix is cut, so a line of the prefix alone adds no empty part.
        if (line.empty()) continue;
        message += (message.empty() ? "" : "; ") + line;
    }
    return message;
}

}  // namespace pyvarnolt
