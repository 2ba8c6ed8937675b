// What the module shows of a run, by the driver's own writers.
#include "output.h"

#include <iostream>

#include "base/util.h"
#include "driver/main.h"
#include "driver/stockholm.h"
#include "driver/svg.h"

namespace pyvarnolt {

namespace {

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

Capture::Capture()
    : m_lock(capture_mutex()), m_coutBuffer(std::cout.rdbuf(m_out.rdbuf())),
      m_cerrBuffer(std::cerr.rdbuf(m_err.rdbuf()))
{
}

Capture::~Capture()
{
    std::cout.rdbuf(m_coutBuffer);
    std::cerr.rdbuf(m_cerrBuffer);
    std::cout.clear();
    std::cerr.clear();
}

std::string text_of(const Job& job, const std::vector<const Shown*>& records, bool header)
{
    Capture capture;
    if (header) std::cout << header_of(job);
    for (const Shown* record : records)
        write_outcome(job.m_settings, job.m_scoring.m_scale, record->m_label, record->m_report,
                      nullptr, nullptr);
    return capture.Out();
}

std::string stockholm_of(const Job& job, const std::vector<const Shown*>& records)
{
    const StructuredSequence& folded = job.m_folded->m_sequence;
    StockholmWriter stockholm(folded.m_name, folded.m_bases, folded.m_structure, folded.m_classes);
    for (const std::string& line : lines_of(header_of(job))) stockholm.AddComment(line);
    Capture capture;
    for (const Shown* record : records)
        write_outcome(job.m_settings, job.m_scoring.m_scale, record->m_label, record->m_report,
                      nullptr, &stockholm);
    std::ostringstream out;
    stockholm.Write(out, job.m_settings.m_width);
    return out.str();
}

std::string svg_of(const Job& job, const std::vector<const Shown*>& records)
{
    const StructuredSequence& folded = job.m_folded->m_sequence;
    svg::ArcDiagram diagram(folded.m_bases, folded.m_structure);
    Capture capture;
    for (const Shown* record : records)
        write_outcome(job.m_settings, job.m_scoring.m_scale, record->m_label, record->m_report,
                      &diagram, nullptr);
    return diagram.Document();
}

std::string failure_message(const Job& job, const Shown& record)
{
    std::string written;
    {
        Capture capture;
        write_outcome(job.m_settings, job.m_scoring.m_scale, record.m_label, record.m_report,
                      nullptr, nullptr);
        written = capture.Err();
    }
    std::string message = record.m_report.m_kind == RecordReport::FAILED
                              ? record.m_report.m_message
                              : std::string();
    const std::string more = message_of_run(written, job.m_settings.m_program);
    if (!more.empty()) message += (message.empty() ? "" : "; ") + more;
    return message;
}

std::string message_of_run(const std::string& written, const std::string& program)
{
    const std::string prefix = program + ": ";
    std::string message;
    for (std::string line : lines_of(written)) {
        // The usage text follows every fault of an option.
        if (line.rfind("VARNOLT -- ", 0) == 0) break;
        if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
        if (line.empty()) continue;
        message += (message.empty() ? "" : "; ") + line;
    }
    return message;
}

}  // namespace pyvarnolt
