// What becomes of one record in the output: its result, its failure block,
// its Stockholm row and its panel of the arc diagram.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "driver/options.h"
#include "driver/stockholm.h"
#include "driver/svg.h"
#include "driver/window.h"

// A record as the output names it.
struct RecordLabel {
    int m_number = 0;
    std::string m_name;
    std::string m_text;      // the sequence text as read, for a failure block
    std::size_t m_length = 0;
    std::string m_description;  // the rest of the name's line (see Fasta)
};

// The whole message: a sequence quoted in it may hold a NUL byte.
std::string_view message_of(const Error& error);

// Writes what became of one record, or collects it in stockholm when that
// is given; a status when the run ends with it.
Outcome write_outcome(const Settings& settings, int scale, const RecordLabel& record,
                      const RecordWindow::Outcome& outcome, svg::ArcDiagram* diagram,
                      StockholmWriter* stockholm);
