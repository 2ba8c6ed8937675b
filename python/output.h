// What the module shows of a run: the text, Stockholm and SVG that the
// program writes for the same records, and its messages of a record that
// fails. Every call of the driver's writers is here, so that they are
// changed in one place.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "aligner/common/eval.h"
#include "driver/options.h"
#include "driver/report.h"
#include "seq/wuss.h"
#include "skeletal/skeletal.h"

namespace pyvarnolt {

// A folded sequence read as the program reads its first operand, with its
// skeletal tree.
struct FoldedData {
    StructuredSequence m_sequence;  // the structure as the tree was derived from it
    std::unique_ptr<SkeletalTree> m_tree;
    std::string m_treeLine;  // "skeletal tree size = ...", the last line of the header
    std::string m_note;      // the consensus note of a Stockholm file, or empty
};

// The settings of one call of align or align_many, which its results share.
struct Job {
    Settings m_settings;
    score::Scoring m_scoring;
    std::shared_ptr<const FoldedData> m_folded;
};

// One record's outcome as the output shows it.
struct Shown {
    RecordLabel m_label;
    RecordReport m_report;
};

// The text output of a run of these records (ALIGNED or FAILED), with the
// header when asked.
std::string text_of(const Job& job, const std::vector<const Shown*>& records, bool header);
// Its Stockholm output (--format stockholm).
std::string stockholm_of(const Job& job, const std::vector<const Shown*>& records);
// Its arc diagram (--svg).
std::string svg_of(const Job& job, const std::vector<const Shown*>& records);
// What standard error says of a record that failed or found no memory,
// each line without the program's name.
std::string failure_message(const Job& job, const Shown& record);

// What the driver writes to standard output and standard error while one
// lives, kept instead; one at a time in the process.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    struct Written {
        std::string m_out, m_err;
    };
    std::string Out() const { return m_out.str(); }
    std::string Err() const { return m_err.str(); }

private:
    std::unique_lock<std::mutex> m_lock;
    std::ostringstream m_out, m_err;
    std::streambuf* m_coutBuffer;
    std::streambuf* m_cerrBuffer;
};

// The program's messages on standard error, each line without the
// program's name and up to the usage text, joined by "; ".
std::string message_of_run(const std::string& written, const std::string& program);

}  // namespace pyvarnolt
