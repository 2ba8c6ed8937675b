// --plan: what a run would do with each record, without aligning it.
#include "driver/dryrun.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "aligner/korvel.h"
#include "base/budget.h"
#include "driver/report.h"
#include "seq/rna.h"

namespace {

// Only the two special values become words; every other band prints as its plain number.
std::string band_text(int band)
{
    if (band == AlignOptions::BAND_AUTO) return "auto";
    if (band == AlignOptions::BAND_NONE) return "exact";
    return std::to_string(band);
}

// The figures of a record's plan, or why it would be refused.
std::string plan_text(const Settings& settings, const PlanFigures& plan)
{
    std::string text = "  engine: " + plan.m_engine + "  band: " + band_text(plan.m_band);
    // A nonzero m_overBudget marks the plan as over budget and is itself the size shown, so no
    // memory figure follows. With m_maxMemory at 0 the limit is labelled as the default.
    if (plan.m_overBudget != 0)
        return text + "  unexecutable: its tables would need " + size_text(plan.m_overBudget) + ", beyond " +
               (settings.m_maxMemory == 0 ? "the default " : "") + "--max-memory " + size_text(plan.m_budget);
    char memory[64];
    // Dividing by 1024 twice makes 1572864 print as 1.50Mb.
    std::snprintf(memory, sizeof memory, "  memory: %.2fMb",
                  static_cast<double>(plan.m_peak) * (1.0 / 1024) * (1.0 / 1024));
    return text + memory;
}

}  // namespace

bool write_plan(const Settings& settings, const score::Scoring& scoring, const SkeletalTree& tree,
                std::size_t foldedLength, std::istream& in, std::int64_t& next, ReadFailure& unreadable)
{
    AlignOptions options = align_options(settings, scoring);
    options.m_threads = settings.m_threads;
    RecordReader reader(in, settings.m_desc);
    while (std::optional<UnfoldedRecord> read = reader.Next()) {
        // Skipped before next advances, so an empty record takes no number and leaves no gap.
        if (read->m_text.empty()) continue;
        std::string sequence = read->m_text;
        if (settings.m_dna) rna::TToU(sequence);
        std::cout << "# " << next++ << "  " << read->m_name << "  (length: " << sequence.size()
                  << ", folded: " << foldedLength << ')';
        // The line's start is already printed, so both outcomes must finish it. A refused record
        // keeps its number and the loop goes on; other exception types leave the function.
        try {
            std::cout << plan_text(settings, KORVEL::Plan(tree, sequence, options)) << '\n';
        } catch (const KORVEL::Error& error) {
            std::cout << "  refused: " << message_of(error) << '\n';
        }
    }
    // Next() returns nothing both at the end of input and on a failed read; only Failure() tells
    // them apart.
    if (const std::optional<ReadFailure> failure = reader.Failure()) {
        unreadable = *failure;
        return false;
    }
    return true;
}
