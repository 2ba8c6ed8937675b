// The driver: options, folded input, skeletal tree and the record loop, which
// hands every record to the run's writer.
#include "driver/main.h"

#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "aligner/common/familyscores.h"
#include "aligner/korvel.h"
#include "base/error.h"
#include "base/util.h"
#include "driver/dryrun.h"
#include "driver/feed.h"
#include "driver/merge.h"
#include "driver/options.h"
#include "driver/report.h"
#include "driver/runprogress.h"
#include "driver/signals.h"
#include "driver/window.h"
#include "driver/writer.h"
#include "seq/family.h"
#include "seq/foldedfile.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"

namespace {


bool open_input(const char* path, std::ifstream& in)
{
    if (is_directory(path)) return false;
    in.open(path, std::ios::in | std::ios::binary);
    return in.is_open();
}

int fail_to_open(const Settings& settings, const char* path)
{
    std::cerr << settings.m_program << ": fail to open file \"" << path << "\"\n";
    return STATUS_INPUT;
}

// A malformed folded file: "invalid folded sequence", the two strings as
// far as they were read, then the file, the line and the reason.
void write_malformed(const std::string& program, const char* path, const FoldedError& error)
{
    std::cerr << program << ": " << error.what() << '\n'
              << error.m_collected.m_structure << '\n'
              << error.m_collected.m_bases << '\n'
              << program << ": " << path << ':' << error.m_line << ": " << error.m_reason << '\n';
}

}  // namespace

namespace {

// Where a FASTA file came as the folded one: what a regular file named as
// the unfolded operand shows of a folded file at its start (folded_look);
// empty for anything else, and for what may be read only once.
std::string unfolded_looks_folded(const char* unfolded)
{
    std::error_code error;
    if (unfolded == nullptr || !std::filesystem::is_regular_file(unfolded, error)) return {};
    std::ifstream in(unfolded, std::ios::in | std::ios::binary);
    std::string start(4096, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    return folded_look(start);
}

}  // namespace

Outcome read_folded_operand(const Settings& settings, const char* path, StructuredSequence& folded,
                            std::istream* text, const char* unfolded)
{
    const std::string& program = settings.m_program;
    try {
        folded = text != nullptr
                     ? read_folded_as(*text, settings.m_foldedFormat, settings.m_choice,
                                      SkeletalTree::MAX_LENGTH)
                     : read_folded_file_as(path, settings.m_foldedFormat, settings.m_choice,
                                           SkeletalTree::MAX_LENGTH);
    } catch (const FormatError& error) {
        std::cerr << program << ": invalid folded sequence: " << path << ':'
                  << error.m_line << ": " << error.what() << '\n';
        if (!error.m_hint.empty()) std::cerr << program << ": " << error.m_hint << '\n';
        return STATUS_INPUT;
    } catch (const ChoiceError& error) {
        std::cerr << program << ": " << path << ": " << error.what() << '\n';
        return STATUS_USAGE;
    } catch (const NeitherFormatError& error) {
        // Refused as a malformed file is; dot-bracket FASTA may well be
        // what was meant, so why it fails as that comes last.
        write_malformed(program, path, error);
        std::cerr << program << ": hint: read as dot-bracket FASTA, which its first line "
                  << "suggests: " << path << ':' << error.m_dotBracketLine << ": "
                  << error.m_dotBracketReason << '\n';
        if (const std::string look = unfolded_looks_folded(unfolded); !look.empty())
            std::cerr << program << ": hint: the first operand is the folded RNA, the second the"
                      << " unfolded sequences; " << unfolded << " starts as a folded file does,"
                      << " with " << look << ": swap them?\n";
        return STATUS_INPUT;
    } catch (const FoldedError& error) {
        switch (error.m_kind) {
        case FoldedError::UNREADABLE: return fail_to_open(settings, path);
        case FoldedError::TOO_LONG:
            std::cerr << program << ": invalid folded sequence: " << path << ':' << error.m_line
                      << ": " << error.m_reason << '\n';
            return STATUS_INPUT;
        case FoldedError::MALFORMED: break;
        }
        write_malformed(program, path, error);
        return STATUS_INPUT;
    }
    return std::nullopt;
}

void write_consensus_note(const Settings& settings, const char* path,
                          const StructuredSequence& folded, std::ostream& out)
{
    if (!folded.m_consensus || folded.m_consensus->m_kept == folded.m_consensus->m_pairs) return;
    const StructuredSequence::Consensus& c = *folded.m_consensus;
    out << settings.m_program << ": " << path << ": " << folded.m_name << " keeps " << c.m_kept
        << " of the " << c.m_pairs << " SS_cons pairs";
    if (c.m_best.empty())
        out << '\n';
    else if (c.m_bestKept <= c.m_kept)
        out << ", and no sequence of the alignment keeps more\n";
    else
        out << "; " << c.m_best << " keeps the most, " << c.m_bestKept << " (--name " << c.m_best
            << ")\n";
}

namespace {

// What to do about a seed that read_family refuses, by what it says.
std::string seed_hint(const std::string& message)
{
    if (message.starts_with("length mismatch"))
        return "every row of a seed, and its \"#=GC\" lines, spans the same columns in each block";
    if (message.find("appears twice") != std::string::npos)
        return "give each member of the seed a name of its own";
    if (message.starts_with("unbalanced brackets") || message.starts_with("pseudoknot classes cross"))
        return "SS_cons, on the consensus columns, is the family's structure: every pair opens and "
               "closes there";
    if (message.find("neither a base nor a gap") != std::string::npos)
        return "a seed's rows hold bases, ambiguity codes and gaps (- . _ ~)";
    return {};
}

}  // namespace

Outcome read_family_operand(const Settings& settings, const char* path,
                            std::shared_ptr<const Family>& family)
{
    const std::string& program = settings.m_program;
    std::ifstream in;
    if (!open_input(path, in)) return fail_to_open(settings, path);
    std::string_view name = path;
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    try {
        family = std::make_shared<const Family>(read_family(in, std::string(name), settings.m_choice));
    } catch (const FormatError& error) {
        if (in.bad()) return fail_to_open(settings, path);
        std::cerr << program << ": invalid family seed: " << path << ':' << error.m_line << ": "
                  << error.what() << '\n';
        const std::string hint = error.m_hint.empty() ? seed_hint(error.m_message) : error.m_hint;
        if (!hint.empty()) std::cerr << program << ": " << hint << '\n';
        return STATUS_INPUT;
    } catch (const ChoiceError& error) {
        std::cerr << program << ": " << path << ": " << error.what() << '\n';
        return STATUS_USAGE;
    }
    return std::nullopt;
}

namespace {

// The folded line of a record with the consensus as a family shows it, in
// place of the consensus bases.
void show_consensus(std::string& foldedLine, const std::string& shown)
{
    std::size_t p = 0;
    for (char& c : foldedLine)
        if (c != '-' && p < shown.size()) c = shown[p++];
}

double seconds_between(std::clock_t start, std::clock_t end)
{
    const std::int64_t ticks = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start);
    return static_cast<double>(ticks) / CLOCKS_PER_SEC;
}

}  // namespace

Outcome make_skeletal_tree(const Settings& settings, StructuredSequence& folded,
                           std::unique_ptr<SkeletalTree>& tree, std::ostream& out,
                           std::ostream& progress)
{
    progress << "making skeletal tree...";
    progress.flush();
    const std::clock_t start = std::clock();
    bool swapped = false;
    try {
        try {
            tree = std::make_unique<SkeletalTree>(folded.m_bases.c_str(), folded.m_structure.c_str());
        } catch (const Error&) {
            const std::string& s = folded.m_structure;
            const bool bothLayers = s.find('(') != std::string::npos && s.find('[') != std::string::npos;
            if (!folded.m_layersChosen || !bothLayers) throw;
            const std::string other = wuss::SwapLayers(s);
            try {
                tree = std::make_unique<SkeletalTree>(folded.m_bases.c_str(), other.c_str());
            } catch (const Unexpected&) {
                throw;
            } catch (...) {
                tree.reset();
            }
            if (tree == nullptr || tree->m_nodes.empty()) throw;
            folded.m_structure = other;
            swapped = true;
        }
    } catch (const Error& error) {
        progress << error.what() << '\n';
        // The readers of Stockholm and dot-bracket files say where brackets
        // fail to balance; the plain format leaves it to the tree.
        if (const std::string reason = unbalanced_brackets(folded.m_structure); !reason.empty())
            progress << settings.m_program << ": hint: " << reason << '\n';
        return STATUS_FAULT;
    } catch (const std::bad_alloc&) {
        // Memory ran out outside the parse, which answers with an empty tree.
        progress << "fail to create skeletal tree\n";
        return STATUS_NO_TREE;
    } catch (const Unexpected&) {
        throw;
    } catch (...) {
        return STATUS_FAULT;
    }
    if (tree->m_nodes.empty()) {
        progress << "fail to create skeletal tree\n";
        return STATUS_NO_TREE;
    }
    const std::clock_t end = std::clock();
    progress << seconds_between(start, end) << "s\n";
    if (swapped)
        progress << settings.m_program
                 << ": the structure's letter pairs are taken as () and its other pairs as [],"
                    " the only way it can be derived\n";
    out << "skeletal tree size = " << tree->m_nodes.size()
              << ",  branch = " << tree->m_branch << '\n';
    return std::nullopt;
}

namespace {

// A record as it is aligned: its label, and its sequence with --dna applied.
struct ToAlign {
    RecordLabel m_label;
    std::string m_sequence;
};

// The record numbered next, which it advances; nothing for a record
// without a sequence, which is skipped as ever.
std::optional<ToAlign> to_align(const Settings& settings, UnfoldedRecord record, std::int64_t& next)
{
    if (record.m_text.empty()) return std::nullopt;
    std::string sequence = record.m_text;
    if (settings.m_dna) rna::TToU(sequence);
    RecordLabel label{next++, std::move(record.m_name), std::move(record.m_text),
                      sequence.size(), std::move(record.m_description)};
    return ToAlign{std::move(label), std::move(sequence)};
}

// What standard error says of a record skipped for want of a sequence: a
// one-line record may have lost its sequence to --desc.
std::string skip_note(const Settings& settings, const UnfoldedRecord& record)
{
    if (!record.m_text.empty() || !settings.m_desc || record.m_description.empty()) return "";
    return settings.m_program + ": record " + record.m_name +
           " has no sequence, and is skipped: with --desc the words on its name line are its"
           " description\n";
}

// Where the records go: the sink writes a record (or keeps it for the end)
// and gives a status when the run ends with it; the notes are what standard
// error shows between records. Both may be called from the reading thread
// of several records at once.
struct RecordSinks {
    std::function<Outcome(const RecordLabel&, const RecordReport&)> m_record;
    std::function<void(const std::string&)> m_note;
    RunProgress* m_progress = nullptr;  // --progress: told when all is read
};

// A read that failed ends the record loop with this and the failure.
constexpr int STATUS_UNREADABLE = -2;

// Aligns records several at a time (RecordWindow), read on a thread of their
// own (RecordFeed), and hands each on in input order as soon as it and all
// before it are done; started is called as each record starts, on the
// reading thread. The exit status (STATUS_UNREADABLE with unreadable), or
// nothing when the reading thread cannot start (nothing is read then).
Outcome several_at_once(const Settings& settings, std::shared_ptr<std::istream> in,
                        const RecordWindow::AlignFn& align,
                        const std::function<std::uint64_t(const std::string&)>& need,
                        const std::function<std::uint64_t(const std::string&)>& most,
                        const std::function<void(const ToAlign&)>& started,
                        const RecordSinks& sinks, std::int64_t& next, ReadFailure& unreadable)
{
    RecordWindow window(settings.m_threads, align);
    // The records in the window, oldest first, each with the notes of the
    // records skipped before it, which standard error shows where one
    // thread shows them.
    struct Pending {
        RecordLabel m_label;
        std::string m_notes;
    };
    std::mutex mutex;  // over what follows
    std::deque<Pending> labels;
    std::string notes;  // of the records skipped since the last one added
    std::int64_t& number = next;
    RecordFeed::Sink sink;
    sink.m_hasRoom = [&window] { return window.HasRoom(); };
    sink.m_take = [&](UnfoldedRecord read) {
        std::unique_lock<std::mutex> lock(mutex);
        const std::string note = skip_note(settings, read);
        std::optional<ToAlign> record = to_align(settings, std::move(read), number);
        if (!record) {
            notes += note;
            return;
        }
        labels.push_back({record->m_label, std::move(notes)});
        notes.clear();
        lock.unlock();
        // Said as the record starts, not when its turn in the output comes.
        started(*record);
        const std::uint64_t bytes = need(record->m_sequence);
        const std::uint64_t largest = most ? most(record->m_sequence) : bytes;
        window.Add(std::move(record->m_sequence), bytes, largest);
    };
    sink.m_end = [&window, &sinks] {
        if (sinks.m_progress != nullptr) sinks.m_progress->AllRead();
        window.End();
    };
    std::optional<RecordFeed> feed;
    try {
        feed.emplace(std::move(in), settings.m_desc, std::move(sink));
    } catch (const std::system_error&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // The feed stops before the window goes: it adds to it.
    while (std::optional<RecordWindow::Outcome> outcome = window.TakeNext()) {
        if (window.Reopened()) feed->Notify();
        Pending pending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending = std::move(labels.front());
            labels.pop_front();
        }
        if (!pending.m_notes.empty()) sinks.m_note(pending.m_notes);
        if (const Outcome end =
                sinks.m_record(pending.m_label, report_of(pending.m_label, *outcome)))
            return *end;
    }
    if (const std::exception_ptr thrown = feed->Thrown()) std::rethrow_exception(thrown);
    const std::optional<ReadFailure> failure = feed->Failure();
    std::lock_guard<std::mutex> lock(mutex);
    if (!notes.empty()) sinks.m_note(notes);
    if (failure) {
        unreadable = *failure;
        return STATUS_UNREADABLE;
    }
    return STATUS_OK;
}

// Aligns every record of the input and hands each one to the sinks;
// returns the exit status, or STATUS_UNREADABLE (with unreadable) when a
// read failed. With several threads and no progress display, records are
// aligned several at a time and handed on in input order, as one at a time
// would hand them. Progress shows one alignment at a time, and so do its
// records. next is the number of the next record, which it advances.
int record_loop(const Settings& settings, const score::Scoring& scoring, const SkeletalTree& tree,
                const Family* family, const score::Profile* profile, std::shared_ptr<std::istream> in,
                AlignerKind aligner, const RecordSinks& given, std::int64_t& next,
                ReadFailure& unreadable)
{
    // --progress: its line clears itself for what standard error says
    // meanwhile, and ends when the loop does, before the run's last words.
    std::optional<RunProgress> progress;
    RecordSinks sinks = given;
    if (RunProgress::Wanted(settings)) {
        progress.emplace(settings.m_program, RunProgress::Unit::RECORDS, std::cerr);
        RunProgress* const line = &*progress;
        sinks.m_progress = line;
        sinks.m_record = [line, &given](const RecordLabel& record, const RecordReport& report) {
            line->Done();
            return given.m_record(record, report);
        };
    }
    AlignOptions options = align_options(settings, scoring);
    options.m_profile = profile;
    if (aligner == AlignerKind::REFERENCE) options.m_engines = AlignOptions::Engines::LITERAL;
    const RecordWindow::AlignFn align = [&](const std::string& sequence, int threads,
                                            SpareThreads* spare) {
        AlignOptions run = options;
        run.m_threads = threads;
        run.m_spare = spare;
        // A family scores each record from the members closest to it.
        std::optional<score::Profile> own;
        if (family != nullptr) {
            own = score::record_profile(*family, scoring, sequence);
            run.m_profile = &*own;
        }
        return KORVEL::Align(tree, sequence, run);
    };
    const auto need = [&](const std::string& sequence) {
        AlignOptions run = options;
        run.m_threads = 1;
        return KORVEL::PeakMemory(tree, sequence, run);
    };
    // What a record may hold at most: a band, which --band auto widens,
    // may end in the exact tables.
    std::function<std::uint64_t(const std::string&)> most;
    if (options.m_band != AlignOptions::BAND_NONE)
        most = [&](const std::string& sequence) {
            AlignOptions run = options;
            run.m_threads = 1;
            run.m_band = AlignOptions::BAND_NONE;
            return KORVEL::PeakMemory(tree, sequence, run);
        };
    // As a record starts, the progress line counts it read. The first record
    // the exact engine is to align in tables beyond EXACT_HINT_BYTES gets a
    // hint; the rest of the run plans no more for it.
    bool hinted = settings.m_band != AlignOptions::BAND_NONE;
    const std::function<void(const ToAlign&)> started = [&](const ToAlign& record) {
        if (progress) progress->Read(record.m_label.m_number, record.m_label.m_name);
        if (hinted) return;
        AlignOptions run = options;
        run.m_threads = 1;
        std::string text;
        try {
            text = exact_hint(settings, record.m_label, KORVEL::Plan(tree, record.m_sequence, run));
        } catch (const KORVEL::Error&) {
            // Refused at once: the aligner says why.
        }
        hinted = !text.empty();
        if (hinted) sinks.m_note(text);
    };
    if (settings.m_threads > 1 && !settings.m_verbose) {
        if (const Outcome end =
                several_at_once(settings, in, align, need, most, started, sinks, next, unreadable))
            return *end;
    }

    RecordReader reader(*in, settings.m_desc);
    while (std::optional<UnfoldedRecord> read = reader.Next()) {
        if (const std::string note = skip_note(settings, *read); !note.empty()) sinks.m_note(note);
        const std::optional<ToAlign> record = to_align(settings, std::move(*read), next);
        if (!record) continue;
        started(*record);
        const RecordWindow::Outcome outcome =
            RecordWindow::AlignOne(align, record->m_sequence, settings.m_threads, nullptr);
        if (const Outcome end = sinks.m_record(record->m_label, report_of(record->m_label, outcome)))
            return *end;
    }
    if (progress) progress->AllRead();
    if (const std::optional<ReadFailure> failure = reader.Failure()) {
        unreadable = *failure;
        return STATUS_UNREADABLE;
    }
    return STATUS_OK;
}

}  // namespace

void write_header(const Settings& settings, const score::Scoring& scoring, std::ostream& head)
{
    head << scoring.m_name << " score matrix (gap-open: "
              << scoring.m_gapOpenTyped / score::SCALE
              << ", gap-extend: " << scoring.m_gapExtendTyped / score::SCALE << ")\n"
              << "prohibit inserting any stems\n";
    if (settings.m_band == AlignOptions::BAND_AUTO)
        head << "band: auto\n";
    else if (settings.m_band != AlignOptions::BAND_NONE)
        head << "band: " << settings.m_band << '\n';
    if (!settings.m_recommended.empty()) {
        head << "recommended:";
        for (const std::string& option : settings.m_recommended) head << ' ' << option;
        head << '\n';
    }
    if (settings.m_decoding == AlignOptions::Decoding::MEA) head << "decode: mea\n";
    if (settings.m_freeEnds) head << "free ends\n";
    if (settings.m_freeFlanks && !settings.m_freeEnds) head << "free flanks\n";
    if (settings.m_local && !settings.m_freeFlanks) head << "local ends\n";
}

namespace {

// The job after the options: the header, the folded sequence, its skeletal
// tree and every record; returns the exit status. With --chunk all that the
// output would show goes into the chunk form instead, to be written by
// --merge; only what ends the run before its first record (and progress)
// goes to standard error.
int run_job(const Settings& settings, int argc, char* argv[], int firstOperand,
            AlignerKind aligner)
{
    // Made first, so that it outlives what a signal does with it.
    const std::unique_ptr<Writer> writer = make_writer(settings);
    // TERM, INT and HUP go to a thread of their own from before any other
    // thread starts, so that every thread leaves them to it; until the
    // documents of the run exist they end it as they would without. A
    // chunk has no document of its own: a signal cuts its chunk form short.
    std::optional<SignalStop> stop;
    if (writer->Stoppable()) stop.emplace();

    const score::Scoring scoring =
        score::make_scoring(settings.m_scheme, settings.m_gapOpen, settings.m_gapExtend,
                            settings.m_iupac);
    // A family's seed is read whole before anything is written: a seed
    // refused leaves standard output empty.
    std::shared_ptr<const Family> family;
    if (settings.m_family)
        if (const Outcome end = read_family_operand(settings, argv[firstOperand], family)) return *end;

    // --plan writes one line a record and nothing of a run's output.
    std::ostringstream header;
    write_header(settings, scoring, header);
    if (!settings.m_plan) writer->Head(header.str());

    StructuredSequence folded;
    if (family) {
        folded = family->m_folded;
        if (!settings.m_plan)
            writer->Head("family: " + folded.m_name + " (" + std::to_string(family->Members()) +
                         (family->Members() == 1 ? " member, " : " members, ") +
                         std::to_string(family->Consensus()) + " consensus columns)\n");
    } else if (const Outcome end = read_folded_operand(settings, argv[firstOperand], folded, nullptr,
                                                       firstOperand + 1 < argc ? argv[firstOperand + 1] : nullptr)) {
        return *end;
    }

    std::unique_ptr<SkeletalTree> tree;
    std::ostream& progress = writer->Progress();
    std::ostringstream treeLine;
    Outcome treeEnd;
    try {
        treeEnd = make_skeletal_tree(settings, folded, tree, treeLine, progress);
    } catch (const Unexpected&) {
        custom_unexpected();
    }
    // A hint, after the tree's own line.
    write_consensus_note(settings, argv[firstOperand], folded, progress);
    if (treeEnd) {
        writer->Unopened();
        return *treeEnd;
    }
    if (!settings.m_plan) writer->Head(treeLine.str());

    // Standard input, or the file, which a reading thread may hold.
    std::shared_ptr<std::istream> in(&std::cin, [](std::istream*) {});
    if (firstOperand + 1 < argc) {
        const char* path = argv[firstOperand + 1];
        auto file = std::make_shared<std::ifstream>();
        if (!open_input(path, *file)) return fail_to_open(settings, path);
        in = std::move(file);
    }
    if (settings.m_plan) {
        std::int64_t next = settings.m_firstRecord;
        ReadFailure unreadable;
        if (write_plan(settings, scoring, *tree, folded.m_bases.size(), *in, next, unreadable)) return STATUS_OK;
        return fail_to_read(settings, unreadable.m_kind, unreadable.m_name, next);
    }
    // A family's scores, which its consensus bases stand for in the tree.
    std::optional<score::Profile> profile;
    if (family) profile = score::family_profile(*family, scoring);
    RunOpening opening;
    opening.m_foldedName = std::move(folded.m_name);
    opening.m_foldedBases = family ? family->m_shown : std::move(folded.m_bases);
    opening.m_family = family;
    opening.m_foldedStructure = std::move(folded.m_structure);
    opening.m_foldedClasses = std::move(folded.m_classes);
    opening.m_inputs = {argv[firstOperand],
                        firstOperand + 1 < argc ? argv[firstOperand + 1] : "/dev/stdin"};
    opening.m_scale = scoring.m_scale;
    folded = StructuredSequence();
    if (const Outcome end = writer->Open(opening)) return *end;
    opening = RunOpening();

    // From here on a signal leaves the documents as the writer says.
    if (stop) stop->Set([&](int signal) { return writer->Stop(signal); });

    // The reading thread of several records at once notes a hint beside
    // what this thread hands on.
    std::mutex output;
    RecordSinks sinks;
    sinks.m_record = [&](const RecordLabel& record, const RecordReport& report) {
        std::lock_guard<std::mutex> lock(output);
        if (!family) return writer->Record(record, report);
        RecordReport shown = report;
        show_consensus(shown.m_foldedLine, family->m_shown);
        return writer->Record(record, shown);
    };
    sinks.m_note = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(output);
        writer->Note(text);
    };
    std::int64_t next = settings.m_firstRecord;
    ReadFailure unreadable;
    int status = record_loop(settings, scoring, *tree, family.get(), profile ? &*profile : nullptr, std::move(in),
                             aligner, sinks, next, unreadable);
    if (status == STATUS_UNREADABLE)
        status = writer->Unreadable(unreadable.m_kind, unreadable.m_name, next);
    return writer->Finish(status, next);
}

}  // namespace

int driver_main(int argc, char* argv[], AlignerKind aligner)
{
    Settings settings;
    settings.m_program = program_name(argc > 0 ? argv[0] : nullptr);
    // Messages on standard error and reading standard input need not push
    // out standard output: its flushes stay where a failed write can be
    // told apart.
    std::cerr.tie(nullptr);
    std::cin.tie(nullptr);

    int firstOperand = 0;
    if (const Outcome end = read_options(argc, argv, settings, firstOperand)) return *end;
    if (firstOperand >= argc && !settings.m_merge) {
        write_usage_fault(settings.m_program);
        return STATUS_USAGE;
    }

    set_error_handler(custom_unexpected, custom_terminate);
    int status = STATUS_OK;
    try {
        status = settings.m_merge
                     ? merge_chunks(settings, std::vector<std::string>(argv + firstOperand, argv + argc))
                     : run_job(settings, argc, argv, firstOperand, aligner);
    } catch (const std::bad_alloc&) {
        // Out of memory outside an alignment (which says "unexecutable"):
        // while reading, say.
        std::cerr << settings.m_program << ": out of memory\n";
        return STATUS_NO_TREE;
    }
    if (status != STATUS_OK) return status;
    release_error_handler();
    return STATUS_OK;
}