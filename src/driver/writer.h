// The output of a run behind one interface: a run and --merge hand it the
// same calls, and one writer for each form writes them (text, Stockholm, the
// chunk form of --chunk, and the --svg document beside text or Stockholm).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/report.h"
#include "driver/svg.h"
#include "seq/family.h"
#include "seq/fasta.h"

// What the output opens with once the skeletal tree stands: the folded
// sequence, the files of the run (which --svg must not overwrite) and the
// scoring's scale, by which scores are shown.
struct RunOpening {
    std::string m_foldedName;
    std::string m_foldedBases;
    std::string m_foldedStructure;
    std::string m_foldedClasses;  // StructuredSequence::m_classes
    // --family: the family, whose consensus m_foldedBases shows; its members'
    // rows stand in Stockholm output where the folded sequence's would.
    std::shared_ptr<const Family> m_family;
    std::vector<std::string> m_inputs;
    int m_scale = 1;
};

// The calls a run makes of its output, in this order: Head (any number of
// times), Open, then Record and Note for the records in input order,
// Unreadable when the input fails, and Finish. A run that ends before Open
// calls nothing more (Unopened when its skeletal tree failed).
class Writer {
public:
    virtual ~Writer() = default;

    // Lines that open the output (the header, the skeletal tree's line),
    // each ended by a newline, as they are made: the text output shows them
    // at once, the others hold them.
    virtual void Head(const std::string& lines) = 0;
    // Where the progress of the opening goes: standard error, unless the
    // output holds it (the chunk form).
    virtual std::ostream& Progress();
    // The skeletal tree failed: what the output held of the progress goes
    // to standard error.
    virtual void Unopened() {}
    // Opens the output; a status when the run ends here (an --svg file that
    // cannot be written).
    virtual Outcome Open(const RunOpening& opening) = 0;

    // What became of one record; a status when the run ends with it.
    virtual Outcome Record(const RecordLabel& record, const RecordReport& report) = 0;
    // What standard error shows between records.
    virtual void Note(const std::string& text) = 0;
    // The input could not be read (see fail_to_read); the status.
    virtual int Unreadable(Fasta::Failure failure, const std::string& name, std::int64_t number) = 0;
    // A part of the run that failed outside its records (--merge: a chunk
    // cut short): what failed, and why.
    virtual void Cut(const std::string& what, const std::string& why) = 0;

    // Whether a signal must end the run through Stop: the output keeps a
    // document until the end.
    virtual bool Stoppable() const { return false; }
    // On TERM, INT or HUP, from another thread, beside the calls above:
    // leaves the documents as a stop leaves them; the exit status, or
    // nothing for the signal to end the process as without this.
    virtual std::optional<int> Stop(int signal);
    // Ends the output of a run that ended with status; next is the number
    // the next record would have had. Returns the run's exit status.
    virtual int Finish(int status, std::int64_t next) = 0;
};

// The writer of the output the settings ask for; the one place that
// chooses it.
std::unique_ptr<Writer> make_writer(const Settings& settings);

// What the --svg document shows of a record: its panel (ALIGNED), its
// failure (FAILED), nothing else; scores shown at scale.
void add_to_diagram(svg::ArcDiagram& diagram, const RecordLabel& record, const RecordReport& report,
                    int scale);

